/*
 * Hands what image decoders say to the thread that is decoding: Qt warnings and critical messages
 * go to that thread's innermost DecoderMessages, writes to stderr to its innermost StderrCapture.
 * Both hooks go in once per process, at the first capture or an explicit call. After that a
 * thread-local pointer picks the receiver without a lock, and a thread with no capture open has
 * its output passed on. Captures nest by remembering the outer one, so they must end in reverse
 * order, on the thread that made them.
 */
#include "decode/common/decodermessages.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

thread_local DecoderMessages *t_messages = nullptr;
thread_local StderrCapture *t_printed = nullptr;
std::atomic<QtMessageHandler> s_previousHandler{nullptr};
FILE *s_realStderr = nullptr;

void forwardMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Null only until listenToDecoders() has stored the old handler; another thread can already
    // log through the new one in that gap, and its message is printed here.
    if (QtMessageHandler previous = s_previousHandler.load())
        previous(type, context, text);
    else
        fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    DecoderMessages *messages = t_messages;
    if (messages && (type == QtWarningMsg || type == QtCriticalMsg))
        messages->add(type, context.category, text);
    else
        forwardMessage(type, context, text);
}

ssize_t onPrinted(void *, const char *bytes, size_t size)
{
    if (StderrCapture *printed = t_printed) {
        printed->add(bytes, size);
        // The full size is reported even when add() drops bytes over its limit, since stdio takes
        // a smaller number for a write error.
        return ssize_t(size);
    }
    return ssize_t(std::fwrite(bytes, 1, size, s_realStderr));
}

} // namespace

void listenToDecoders()
{
    static std::once_flag once;
    std::call_once(once, [] {
        s_previousHandler.store(qInstallMessageHandler(&onMessage));
        // Standard error itself becomes a stream of ours that passes everything on, except what
        // a thread prints while it captures. Unbuffered, so each print reaches it on the
        // printing thread.
        const cookie_io_functions_t io{nullptr, &onPrinted, nullptr, nullptr};
        if (FILE *listened = fopencookie(nullptr, "w", io)) {
            setvbuf(listened, nullptr, _IONBF, 0);
            std::fflush(stderr);
            // Must be set before stderr is swapped, because onPrinted() writes to it for threads
            // that capture nothing.
            s_realStderr = stderr;
            stderr = listened;
        }
    });
}

DecoderMessages::DecoderMessages() : m_outer(t_messages)
{
    listenToDecoders();
    t_messages = this;
}

DecoderMessages::~DecoderMessages()
{
    t_messages = m_outer;
}

QString DecoderMessages::reason() const
{
    return m_messages.isEmpty() ? QString() : m_messages.constLast().text;
}

void DecoderMessages::passOn() const
{
    // Goes straight to forwardMessage(); logged again, the messages would land in the list being
    // walked.
    for (const Message &m : m_messages) {
        const QMessageLogContext context(nullptr, 0, nullptr, m.category.constData());
        forwardMessage(m.type, context, m.text);
    }
}

void DecoderMessages::add(QtMsgType type, const char *category, const QString &text)
{
    m_messages.append({type, QByteArray(category), text.trimmed()});
}

StderrCapture::StderrCapture() : m_outer(t_printed)
{
    listenToDecoders();
    t_printed = this;
}

QByteArray StderrCapture::finish()
{
    if (m_open) {
        // Runs once only: the destructor calls finish() again, and by then t_printed may belong to
        // another capture.
        t_printed = m_outer;
        m_open = false;
    }
    return m_text;
}

// The limit is tested before appending, so the text can reach 1,999,999 bytes.
void StderrCapture::add(const char *bytes, size_t size)
{
    // A chatty decoder is not kept word for word.
    if (m_text.size() < 1'000'000)
        m_text.append(bytes, qsizetype(std::min<size_t>(size, 1'000'000)));
}

QString decoderReason(const QByteArray &printed)
{
    const QList<QByteArray> lines = printed.trimmed().split('\n');
    // Stands when every line is a warning. Empty text still splits into one empty line, so there
    // is a last one.
    QByteArray chosen = lines.constLast();
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (!line->contains("Warning, ") && !line->contains("warning: ")) {
            chosen = *line;
            break;
        }
    }
    QString reason = QString::fromLocal8Bit(chosen).trimmed();
    // Qt opens TIFF files under the placeholder name "foo", which libtiff puts in front of its
    // messages.
    if (reason.startsWith(QLatin1String("foo: ")))
        reason.remove(0, 5);
    return reason;
}
