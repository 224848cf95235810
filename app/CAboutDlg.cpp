#include "CAboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "ControlIds.h"
#include "DialogUnits.h"
#include "ToolIcon.h"

CAboutDlg::CAboutDlg(QWidget *parent) : QDialog(parent)
{
    setFont(DialogFont());
    setWindowTitle(QStringLiteral("关于 ZQ640DebugTool"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    const DialogUnits units(font());
    setFixedSize(units.mapSize(170, 62));

    const QIcon icon = ToolIcon();
    setWindowIcon(icon);
    auto *picture = new QLabel(this);
    const QRect iconPlace = units.map(14, 14, 21, 20);
    picture->setGeometry(iconPlace);
    picture->setPixmap(icon.pixmap(qMin(iconPlace.width(), iconPlace.height())));

    auto *text = new QLabel(QStringLiteral("ZQ640DebugTool，1.0 版"), this);
    text->setTextFormat(Qt::PlainText);
    text->setGeometry(units.map(42, 14, 114, 8));

    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setProperty("controlId", int(IDOK));
    ok->setGeometry(units.map(113, 41, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
