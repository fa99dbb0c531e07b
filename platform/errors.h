#pragma once
#include <QString>
#include <exception>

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

// Raised by a picture loader with the decoder's own words, or with the loader's own below, which
// name a kind by its decoder (picture/picturekinds.h) in capitals.
class PictureError : public VismoraError {
public:
    using VismoraError::VismoraError;
    // error: errno's value.
    static PictureError cannotOpen(int error);
    static PictureError decoderMissing(const QByteArray &decoder, const QString &program);
    static PictureError decoderNotStarted(const QByteArray &decoder, int error);
    static PictureError decoderFailed(const QByteArray &decoder);
    static PictureError unreadableAnswer(const QByteArray &decoder);
    static PictureError tookTooLong(int timeoutMs);
};

// A text quoted in a message, cut to a length a message box can show: a damaged file may hold a
// line of megabytes, and laying that out would freeze the window.
QString quotedInMessage(const QString &text);
