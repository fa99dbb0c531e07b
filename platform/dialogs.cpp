#include "platform/dialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QThreadPool>

namespace {

DialogService g_realDialogs;
DialogService *g_dialogs = nullptr;
PreviewReader g_previewReader;

QWidget *activeParent()
{
    return QApplication::activeWindow();
}

// Shows a small preview of the selected picture beside the file list.
class PreviewLabel : public QLabel {
public:
    explicit PreviewLabel(QWidget *parent) : QLabel(parent)
    {
        setObjectName(QStringLiteral("preview"));
        setFixedSize(200, 200);
        setAlignment(Qt::AlignCenter);
        setFrameShape(QFrame::StyledPanel);
    }
    // The picture is read away from the dialog, as the program reads every picture, and shown
    // if it is still the one selected when it comes.
    void showFile(const QString &path)
    {
        clear();
        m_path = path;
        if (!g_previewReader || QFileInfo(path).isDir())
            return;
        const PreviewReader reader = g_previewReader;
        QThreadPool::globalInstance()->start([reader, path, label = QPointer<PreviewLabel>(this)] {
            const QImage image = reader(path, QSize(196, 196));
            QMetaObject::invokeMethod(qApp, [label, path, image] {
                if (label && label->m_path == path && !image.isNull())
                    label->setPixmap(QPixmap::fromImage(
                        image.scaled(196, 196, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            }, Qt::QueuedConnection);
        });
    }

private:
    QString m_path;
};

// A box's text may hold a decoder's words or a file's name: shown as plain text, so that markup in
// it is never drawn and a link in it is never offered.
void showBox(QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButton button)
{
    QMessageBox box(icon, applicationTitle(), QString(), button, activeParent());
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.exec();
}

} // namespace

void setPreviewReader(PreviewReader reader)
{
    g_previewReader = std::move(reader);
}

DialogService &dialogs()
{
    return g_dialogs ? *g_dialogs : g_realDialogs;
}

void setDialogService(DialogService *service)
{
    g_dialogs = service;
}

void DialogService::information(const QString &text)
{
    showBox(QMessageBox::Information, text, QMessageBox::Ok);
}

void DialogService::error(const QString &text)
{
    showBox(QMessageBox::Critical, text, QMessageBox::Ok);
}

void DialogService::errorWithClose(const QString &text)
{
    showBox(QMessageBox::Critical, text, QMessageBox::Close);
}

QStringList qtNameFilters(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out.append(parts[i].simplified());
    return out;
}

QStringList qtPatterns(const QString &filter, qsizetype index)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    if (index < 0 || 2 * index + 1 >= parts.size())
        return {};
    QStringList patterns = parts[2 * index + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString &p : patterns) {
        p = p.trimmed();
        // On Linux "*.*" would hide every name without a dot.
        if (p == QLatin1String("*.*"))
            p = QStringLiteral("*");
    }
    patterns.removeAll(QString());
    return patterns;
}

QString DialogService::openFile(QWidget *parent, const QString &filter, int filterIndex,
                                const QString &defaultSuffix, const QString &startDir)
{
    QFileDialog dialog(parent);
    if (!startDir.isEmpty() && QFileInfo(startDir).isDir())
        dialog.setDirectory(startDir);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.setSizeGripEnabled(true);

    const QStringList names = qtNameFilters(filter);
    dialog.setNameFilters(names);

    auto *model = dialog.findChild<QFileSystemModel *>();
    // The dialog takes its patterns from the description, where "*.*" would hide every name
    // without a dot; the filter's own patterns replace them whenever a filter is chosen.
    auto applyPattern = [&](const QString &name) {
        const qsizetype i = names.indexOf(name);
        if (i >= 0 && model)
            model->setNameFilters(qtPatterns(filter, i));
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, applyPattern);
    const QString first = names.value(qMax(0, filterIndex - 1));
    dialog.selectNameFilter(first);
    applyPattern(first);

    if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout())) {
        auto *preview = new PreviewLabel(&dialog);
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
        QObject::connect(&dialog, &QFileDialog::currentChanged, preview,
                         [preview](const QString &path) { preview->showFile(path); });
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList files = dialog.selectedFiles();
    return files.value(0);
}

QString errorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString applicationTitle()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (name.isEmpty())
        name = QStringLiteral("vismora");
    name = name.section(QLatin1Char('.'), 0, 0);
    if (name.isEmpty())
        return name;
    return name.left(1).toUpper() + name.mid(1).toLower();
}

void showErrorBox(const QString &message)
{
    dialogs().error(errorBoxText(message));
}
