#pragma once
#include <QString>
#include <exception>
#include <functional>

// Unforeseen failures travel as these exceptions and end in the standard error box.
class VismoraError : public std::exception {
public:
    explicit VismoraError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

class ConvertError : public VismoraError {
public:
    using VismoraError::VismoraError;
    static ConvertError notInteger(const QString &text);
};

class ListIndexError : public VismoraError {
public:
    explicit ListIndexError(qint64 index);
};

class FileOpenError : public VismoraError {
public:
    FileOpenError(const QString &path, const QString &reason);
};

class FileCreateError : public VismoraError {
public:
    FileCreateError(const QString &path, const QString &reason);
};

// Raised by a picture loader with the decoder's own words.
class PictureError : public VismoraError {
public:
    using VismoraError::VismoraError;
};

// A text quoted in a message, cut to a length a message box can show: a damaged file may hold a
// line of megabytes, and laying that out would freeze the window.
QString quotedInMessage(const QString &text);

// The error box shows the message with a full stop added when its last character sorts after '.'.
QString errorBoxText(const QString &message);

// The title of message boxes: the program file's name up to its first dot, capitalised.
QString applicationTitle();

// Runs an entry point that Qt calls; an escaping exception is shown in the error box and swallowed,
// so no exception ever crosses the event loop.
void guarded(const std::function<void()> &body);
void showErrorBox(const QString &message);
