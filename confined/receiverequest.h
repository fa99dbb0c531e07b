#pragma once
// The helper's side of the wire (wire.h): taking the next request off the socket.
#include "confined/wire.h"

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace wire {

// The descriptors a request of this kind carries.
inline std::size_t descriptorsOf(const Request &request)
{
    return request.kind == Request::NextFrame ? 1 : 2;
}

// The next request on socket and its descriptors into fds, the format NUL-terminated; false when
// the viewer has gone, broke the protocol or asked nothing for idleMs.
inline bool receiveRequest(int socket, Request &request, int fds[2], int idleMs)
{
    pollfd watched{socket, POLLIN, 0};
    if (poll(&watched, 1, idleMs) <= 0)
        return false;
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    iovec part{&request, sizeof request};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    const cmsghdr *header = CMSG_FIRSTHDR(&message);
    if (n != ssize_t(sizeof request) || !header || header->cmsg_type != SCM_RIGHTS
        || header->cmsg_len != CMSG_LEN(descriptorsOf(request) * sizeof(int)))
        return false;
    std::memcpy(fds, CMSG_DATA(header), descriptorsOf(request) * sizeof(int));
    request.format[sizeof request.format - 1] = '\0';
    return true;
}

} // namespace wire
