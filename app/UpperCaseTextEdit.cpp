#include "UpperCaseTextEdit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>

UpperCaseTextEdit::UpperCaseTextEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
}

QString UpperCaseTextEdit::windowText() const
{
    return toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}

void UpperCaseTextEdit::setWindowText(const QString &text)
{
    setPlainText(QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")));
}

void UpperCaseTextEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore();
        return;
    }
    const QString upper = event->text().toUpper();
    if (upper == event->text()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    QKeyEvent raised(event->type(), event->key(), event->modifiers(), upper,
                     event->isAutoRepeat(), static_cast<ushort>(event->count()));
    QPlainTextEdit::keyPressEvent(&raised);
    event->setAccepted(raised.isAccepted());
}

void UpperCaseTextEdit::inputMethodEvent(QInputMethodEvent *event)
{
    if (event->commitString().isEmpty()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent raised(event->preeditString(), event->attributes());
    raised.setCommitString(event->commitString().toUpper(), event->replacementStart(),
                           event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&raised);
}

void UpperCaseTextEdit::insertFromMimeData(const QMimeData *source)
{
    if (!source->hasText())
        return;
    // Pasted line breaks stay: only typed Enter belongs to the window.
    insertPlainText(source->text().toUpper());
}
