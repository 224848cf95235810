// The window right after start-up: its form, its state and the device scan.
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

#include "DialogUnits.h"
#include "ReceiveView.h"
#include "WindowFixture.h"

namespace {
using StartupTest = WindowFixture;

QStringList Items(QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

TEST_F(StartupTest, StateHasItsStartValues)
{
    g_nDownTotal = 77;
    g_nUpTotal = 88;
    CZQ640DebugToolDlg &w = StartWindow();
    EXPECT_EQ(w.m_nDownLength, 0);
    EXPECT_EQ(w.m_nInterval, 100u);
    EXPECT_EQ(w.m_nUpLength, 4096);
    EXPECT_TRUE(w.m_strDownData.isEmpty());
    EXPECT_EQ(w.m_bOpened, 0);
    EXPECT_EQ(w.m_bClosing, 0);
    EXPECT_EQ(w.m_bReading, 0);
    EXPECT_EQ(w.m_bWriting, 0);
    EXPECT_EQ(w.m_bRandom, 0);
    EXPECT_EQ(w.m_bSaveToFile, 0);
    EXPECT_EQ(w.m_hWriteChannel, INVALID_CHANNEL);
    EXPECT_EQ(w.m_hReadChannel, INVALID_CHANNEL);
    EXPECT_EQ(g_hDevice, INVALID_CHANNEL);
    EXPECT_EQ(g_hMainDlg, &w);
    EXPECT_EQ(g_nDownTotal, 0u);
    EXPECT_EQ(g_nUpTotal, 0u);
}

TEST_F(StartupTest, FormShowsTheStartValues)
{
    StartWindow();
    EXPECT_EQ(Text(IDC_DOWN_LENGTH), "0");
    EXPECT_EQ(Text(IDC_DOWN_DATA), "");
    EXPECT_EQ(Text(IDC_INTERVAL), "100");
    EXPECT_EQ(Text(IDC_UP_LENGTH), "4096");
    EXPECT_EQ(Text(IDC_ENDPOINT), "1");
    EXPECT_EQ(Text(IDC_DEVICE_INDEX), "0");
    EXPECT_EQ(Text(IDC_DOWN_TOTAL), "Down: 0");
    EXPECT_EQ(Text(IDC_UP_TOTAL), "Up: 0");
    EXPECT_EQ(Text(IDC_OPEN), "打开设备");
    EXPECT_EQ(Text(IDC_SAVE_FILE), "");
    for (int box : {IDC_AUTO_DOWN, IDC_RANDOM, IDC_AUTO_UP, IDC_SAVE_TO_FILE})
        EXPECT_FALSE(window->IsDlgButtonChecked(box)) << box;
    EXPECT_EQ(window->ComboGetCurSel(IDC_ENDPOINT), 0);
    EXPECT_EQ(window->ComboGetCurSel(IDC_DEVICE_INDEX), 0);
    EXPECT_EQ(Items(Control<QComboBox>(IDC_ENDPOINT)),
              QStringList({"1", "2", "3", "4", "5", "6", "7", "8"}));
}

TEST_F(StartupTest, ControlsHaveTheirKindsTextsAndTabOrder)
{
    StartWindow();
    EXPECT_EQ(window->windowTitle(), "VOZIrozo");
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_TRUE(window->findChildren<QDialogButtonBox *>().isEmpty());
    for (QPushButton *button : window->findChildren<QPushButton *>())
        EXPECT_FALSE(button->isDefault()) << button->text().toStdString();

    const std::vector<int> tabOrder = {1000, 1020, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009,
                                       1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1019};
    std::vector<int> seen;
    QWidget *start = Control(IDC_DEVICE_INDEX);
    QWidget *at = start;
    do {
        const int id = at->property("controlId").toInt();
        if (id && (at->focusPolicy() & Qt::TabFocus))
            seen.push_back(id);
        at = at->nextInFocusChain();
    } while (at != start);
    EXPECT_EQ(seen, tabOrder);

    for (int combo : {IDC_DEVICE_INDEX, IDC_ENDPOINT})
        EXPECT_TRUE(Control<QComboBox>(combo)->isEditable()) << combo;
    for (int info : {IDC_DEVICE_INFO, IDC_DEVICE_STATUS})
        EXPECT_FALSE(Control<QLineEdit>(info)->isEnabled()) << info;
    auto *receive = Control<ReceiveView>(IDC_UP_DATA);
    ASSERT_NE(receive, nullptr);
    EXPECT_EQ(receive->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    const std::vector<std::pair<int, const char *>> texts = {
        {IDC_DOWN_CLEAR, "清除数据"}, {IDC_DOWNLOAD, "下传"},       {IDC_AUTO_DOWN, "自动下传"},
        {IDC_RANDOM, "下传随机数"},   {IDC_UP_CLEAR, "清除数据"},   {IDC_UPLOAD, "上传"},
        {IDC_AUTO_UP, "自动接收"},    {IDC_SAVE_TO_FILE, "数据自动保存到文件:"},
        {IDC_CHOOSE_FILE, "选择文件"},
    };
    for (const auto &[id, text] : texts)
        EXPECT_EQ(Text(id), QString::fromUtf8(text)) << id;
}

TEST_F(StartupTest, ScreenReadersNameBoxesByTheirLabels)
{
    StartWindow();
    const std::vector<std::pair<int, const char *>> names = {
        {IDC_DEVICE_INDEX, "设备序号:"}, {IDC_DEVICE_STATUS, "设备状态:"}, {IDC_DOWN_LENGTH, "长度"},
        {IDC_INTERVAL, "下传间隔(ms):"},  {IDC_UP_DATA, "数据"},
    };
    for (const auto &[id, name] : names) {
        QAccessibleInterface *box = QAccessible::queryAccessibleInterface(Control(id));
        ASSERT_NE(box, nullptr) << id;
        // Linux readers take a combo box's name from its label relation.
        QStringList labels;
        for (const auto &[label, relation] : box->relations(QAccessible::Label))
            labels << label->text(QAccessible::Name);
        EXPECT_TRUE(labels.contains(QString::fromUtf8(name))) << id;
    }
}

TEST_F(StartupTest, PlacesComeFromDialogUnits)
{
    StartWindow();
    const DialogUnits units(window->font());
    EXPECT_EQ(window->size(), units.mapSize(399, 342));
    EXPECT_EQ(Control(IDC_OPEN)->geometry(), units.map(341, 9, 50, 14));
    EXPECT_EQ(Control(IDC_DOWN_DATA)->geometry(), units.map(27, 105, 364, 79));
    EXPECT_EQ(Control(IDC_SAVE_FILE)->geometry(), units.map(102, 323, 241, 12));
    // A dialog unit is a quarter of an average letter wide, an eighth of a line high.
    const QFontMetrics metrics(window->font());
    EXPECT_EQ(units.mapSize(8, 8).height(), metrics.height());
}

TEST_F(StartupTest, ScanWithNoDeviceLeavesStatusEmpty)
{
    StartWindow();
    EXPECT_EQ(Text(IDC_DEVICE_STATUS), "");
    QStringList indices;
    for (int i = 0; i < 16; ++i)
        indices << QString::number(i);
    EXPECT_EQ(Items(Control<QComboBox>(IDC_DEVICE_INDEX)), indices);
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_OPEN_DEVICE), 16u);
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_CLOSE_DEVICE), 0u);
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_SET_NOTIFY), 1u);
}

TEST_F(StartupTest, ScanFindsDevicesAndClosesOnlyThose)
{
    PlugBeforeStart(3);
    PlugBeforeStart(7);
    const uint64_t notifyBefore = zq645_sim_count(ZQ645_SIM_SET_NOTIFY);
    StartWindow();
    EXPECT_EQ(Text(IDC_DEVICE_STATUS), "检测到有ZQ640/ZQ645设备已插入.");
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_OPEN_DEVICE), 16u);
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_CLOSE_DEVICE), 2u);
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_SET_NOTIFY), notifyBefore + 1);
    EXPECT_EQ(window->ComboGetCurSel(IDC_DEVICE_INDEX), 0);
    // Both were closed again: each opens now.
    ClickOpen(7);
    EXPECT_EQ(window->m_bOpened, 1);
}
}  // namespace
