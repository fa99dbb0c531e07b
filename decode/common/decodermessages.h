#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// What decoders say while one picture is read, heard on the reading thread only: Qt's image
// plugins speak through the message log (errorString() only says something generic), libpng and
// libtiff print to standard error. Both are listened to once for the whole process and handed to
// whichever capture the printing thread has open, so decodes on several threads never wait for
// one another and never hear each other's words.

// Sets the listening up; safe to call again. Call it on the GUI thread before decoding on others,
// so that the listening is in place before other threads print.
void listenToDecoders();

// The warnings Qt logs on this thread while it lives.
class DecoderMessages {
public:
    DecoderMessages();
    ~DecoderMessages();
    DecoderMessages(const DecoderMessages &) = delete;
    DecoderMessages &operator=(const DecoderMessages &) = delete;

    // The decoder's last word is the one that ended the read; earlier ones are mostly
    // complaints it got past.
    QString reason() const;
    // A picture that loaded despite complaints still belongs in the log.
    void passOn() const;

    void add(QtMsgType type, const char *category, const QString &text);

private:
    struct Message {
        QtMsgType type;
        QByteArray category;
        QString text;
    };
    QList<Message> m_messages;
    DecoderMessages *m_outer;
};

// What this thread prints to standard error while it lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture() { finish(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Stops listening and returns what was printed meanwhile.
    QByteArray finish();
    void add(const char *bytes, size_t size);

private:
    QByteArray m_text;
    StderrCapture *m_outer;
    bool m_open = true;
};

// The decoder's last complaint in printed text that is not a mere warning: what ended the read.
QString decoderReason(const QByteArray &printed);
