#include "ui/qt/common/qt_dialogs.h"

#include "app/core/common_texts.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

namespace velsa::ui {

using platform::Answer;
using platform::Buttons;

Answer QtDialogs::show(const std::string& text, const std::string& caption, Buttons buttons,
                       const void* owner) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::NoButton, ownerWidget(owner));
    // The toolkit's own button texts would be English without a translation loaded.
    switch (buttons) {
    case Buttons::Ok:
        box.addButton(QMessageBox::Ok)->setText(QString::fromUtf8(app::buttonText(Answer::Ok)));
        break;
    case Buttons::OkCancel:
        box.addButton(QMessageBox::Ok)->setText(QString::fromUtf8(app::buttonText(Answer::Ok)));
        box.addButton(QMessageBox::Cancel)->setText(QString::fromUtf8(app::buttonText(Answer::Cancel)));
        break;
    case Buttons::YesNo:
        box.addButton(QMessageBox::Yes)->setText(QString::fromUtf8(app::buttonText(Answer::Yes)));
        box.addButton(QMessageBox::No)->setText(QString::fromUtf8(app::buttonText(Answer::No)));
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Ok:
        return Answer::Ok;
    default:
        // Escape or the close button: the negative answer of the box.
        return buttons == Buttons::YesNo ? Answer::No
                                         : (buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel);
    }
}

QString qtFileFilter(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i].trimmed() + QStringLiteral(" (") + parts[i + 1].trimmed() + QLatin1Char(')');
    return out.join(QStringLiteral(";;"));
}

namespace {

std::optional<std::string> askFile(bool save, const platform::FileRequest& request, const void* owner) {
    QFileDialog dialog(ownerWidget(owner), QString(), QString::fromStdString(request.directory),
                       qtFileFilter(request.filter));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    // Saving is atomic and never asks before replacing a file.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

} // namespace

std::optional<std::string> QtDialogs::openFile(const platform::FileRequest& request, const void* owner) {
    return askFile(false, request, owner);
}

std::optional<std::string> QtDialogs::saveFile(const platform::FileRequest& request, const void* owner) {
    return askFile(true, request, owner);
}

} // namespace velsa::ui
