#pragma once
#include <QImage>
#include <QSize>

// What a reader of our own gives for a kind of valid file that Qt's reader refuses. The loader
// turns to such readers only after Qt's reader failed, and reports Qt's words when they fail too,
// so they are strict: whatever is not plainly intact is left unread rather than patched up.
struct FallbackRead {
    QImage image;   // null when the file was not read
    QSize tooLarge; // the size the file claims, when that alone was reason to refuse it
};
