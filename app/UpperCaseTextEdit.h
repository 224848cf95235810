// Multi-line box that turns letters to upper case as they arrive and leaves
// Enter to the window, where it means OK.
#pragma once

#include <QPlainTextEdit>

class UpperCaseTextEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit UpperCaseTextEdit(QWidget *parent = nullptr);

    // The text with each line break as CR LF, as a multi-line box of the
    // window hands it out: hex pairs after a pasted break stay where the
    // byte counts expect them.
    QString windowText() const;
    // Takes CR LF, or a lone LF, as one line break.
    void setWindowText(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
};
