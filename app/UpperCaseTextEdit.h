// Multi-line box that turns letters to upper case as they arrive and leaves
// Enter to the window, where it means OK.
#pragma once

#include <QPlainTextEdit>

class UpperCaseTextEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit UpperCaseTextEdit(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
};
