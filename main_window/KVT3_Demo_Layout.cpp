// TFormMain's controls: where each sits, its texts and fonts, and which
// handler each one's event goes to.
#include "KVT3_Demo_Main.h"

#include "form_layout.h"
#include "port_combo_box.h"
#include "port_map.h"
#include "rate_codes.h"
#include "timer_wake.h"
#include "value_display.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using namespace FormLayout;

// Builds every child widget at fixed pixel positions and then wires their signals. The constructor
// runs this before FormCreate, which sets the combos' current items and the fields' first texts.
void TFormMain::createControls()
{
    setUpForm(this, QStringLiteral("KVT3 Demo"));

    QuitBtn = untabbedButton(this, "QuitBtn", QStringLiteral("終了"), 532, 264, 75, 25);
    CheckBtn = untabbedButton(this, "CheckBtn", QStringLiteral("接続確認"), 532, 88, 75, 25);

    ComboCOM = place(new PortComboBox(this), "ComboCOM", 532, 60, 73, 20);
    // Item i names port FirstPort + i, so FormCreate and ApplyPortSelection convert between the
    // index and the port number by that offset alone.
    for (int port = Kvt3PortMap::FirstPort; port <= Kvt3PortMap::LastPort; ++port)
        ComboCOM->addItem(Kvt3PortMap::comName(port));

    EditStatus = edit(this, "EditStatus", 24, 16, 241, 20);
    CheckBox1
        = place(new QCheckBox(QStringLiteral("38.4k Baud"), this), "CheckBox1", 528, 32, 81, 17);
    // This style's check mark and spacing are wider than the ones the layout
    // was drawn for; grow to the right rather than clip the speed.
    CheckBox1->resize(qMax(CheckBox1->width(), CheckBox1->sizeHint().width()), CheckBox1->height());
    EditCom = edit(this, "EditCom", 272, 16, 137, 20);
    // Only CheckBtnClick writes here, with the port name and baud text after the port opens.
    EditCom->setReadOnly(true);
    // ButtonStartClick compares this caption with StartCaption and StopCaption to decide whether
    // to start or stop, so the caption must stay exactly one of the two.
    ButtonStart = button(this, "ButtonStart", StartCaption, 532, 120, 75, 25);

    EditMain = place(new ValueDisplay(this), "EditMain", 43, 56, 180, 41);
    EditMain->setReadOnly(true);
    EditMain->setFont(gothic(37, true));

    GroupBox1 = place(new QGroupBox(QStringLiteral("一時的ゼロシフト"), this), "GroupBox1", 24, 120,
                      209, 65);
    ButtonShiftON
        = untabbedButton(GroupBox1, "ButtonShiftON", QStringLiteral("シフトON"), 24, 24, 75, 25);
    ButtonShiftOFF = untabbedButton(GroupBox1, "ButtonShiftOFF", QStringLiteral("シフト解除"), 110,
                                    24, 75, 25);

    GroupBox2
        = place(new QGroupBox(QStringLiteral("計測周波数"), this), "GroupBox2", 24, 208, 209, 81);
    ButtonReadSetting
        = untabbedButton(GroupBox2, "ButtonReadSetting", QStringLiteral("読出し"), 120, 16, 75, 25);
    ButtonWriteSetting
        = untabbedButton(GroupBox2, "ButtonWriteSetting", QStringLiteral("設定"), 120, 48, 75, 25);
    ComboSPS = place(new QComboBox(GroupBox2), "ComboSPS", 24, 32, 81, 20);
    // An editable list with NoInsert and no completer never gains items from typing;
    // onRateTextEdited selects an exact match or no item, and ButtonWriteSettingClick refuses
    // index -1.
    ComboSPS->setEditable(true);
    ComboSPS->setInsertPolicy(QComboBox::NoInsert);
    ComboSPS->setCompleter(nullptr);
    // ReadRateSetting sets the current index straight from the unit's rate index, so these items
    // must keep the order of Kvt3Rates' indices.
    ComboSPS->addItems(Kvt3Rates::rateTexts());
    connect(ComboSPS->lineEdit(), &QLineEdit::textEdited, this, &TFormMain::onRateTextEdited);

    GroupBox3 = place(new QGroupBox(QStringLiteral("ピークホールド"), this), "GroupBox3", 248, 208,
                      257, 81);
    ButtonPeakHoldON
        = untabbedButton(GroupBox3, "ButtonPeakHoldON", QStringLiteral("開始"), 16, 32, 67, 25);
    ButtonPeakHoldOFF
        = untabbedButton(GroupBox3, "ButtonPeakHoldOFF", QStringLiteral("停止"), 94, 32, 67, 25);
    ButtonPeakHoldReset = untabbedButton(GroupBox3, "ButtonPeakHoldReset",
                                         QStringLiteral("リセット"), 174, 32, 67, 25);

    GroupBox4
        = place(new QGroupBox(QStringLiteral("ピーク値"), this), "GroupBox4", 248, 64, 257, 121);
    Label1 = place(new QLabel(QStringLiteral("最大値"), GroupBox4), "Label1", 16, 32, 63, 21);
    Label1->setFont(pGothic(21));
    Label2 = place(new QLabel(QStringLiteral("最小値"), GroupBox4), "Label2", 16, 80, 63, 21);
    Label2->setFont(pGothic(21));
    EditMax = edit(GroupBox4, "EditMax", 96, 24, 153, 32);
    EditMax->setFont(pGothic(24));
    EditMin = edit(GroupBox4, "EditMin", 96, 72, 153, 32);
    EditMin->setFont(pGothic(24));
    Label1->setBuddy(EditMax);
    Label2->setBuddy(EditMin);

    // Names for screen readers where no visible text says what a field holds.
    ComboCOM->setAccessibleName(QStringLiteral("COM番号"));
    // AT-SPI names a combo box by its current item; the purpose goes here.
    ComboCOM->setAccessibleDescription(ComboCOM->accessibleName());
    EditStatus->setAccessibleName(QStringLiteral("状態"));
    EditCom->setAccessibleName(QStringLiteral("ポート"));
    EditMain->setAccessibleName(QStringLiteral("計測値"));
    // These names reuse the visible titles, so they follow any change to the on-screen text.
    ComboSPS->setAccessibleName(GroupBox2->title());
    EditMax->setAccessibleName(Label1->text());
    EditMin->setAccessibleName(Label2->text());

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setTimerType(Qt::PreciseTimer);
    // enableTimer1 calls follow() on this after every start of Timer1.
    m_timer1Wake = new TimerWake(Timer1);

    // Quit is connected directly rather than queued on the line, so it runs even while a handler
    // waits on the unit; QuitBtnClick disconnects the port, which ends that wait.
    connect(QuitBtn, &QPushButton::clicked, this, [this] { QuitBtnClick(QuitBtn); });
    // Each unit button's handler becomes a job on m_line, so only one exchange runs at a time; a
    // click deferred behind another job runs only if its button still exists and is enabled.
    connectUnitButton(CheckBtn, &TFormMain::CheckBtnClick);
    connectUnitButton(ButtonStart, &TFormMain::ButtonStartClick);
    connectUnitButton(ButtonShiftON, &TFormMain::ButtonShiftONClick);
    connectUnitButton(ButtonShiftOFF, &TFormMain::ButtonShiftOFFClick);
    connectUnitButton(ButtonReadSetting, &TFormMain::ButtonReadSettingClick);
    connectUnitButton(ButtonWriteSetting, &TFormMain::ButtonWriteSettingClick);
    connectUnitButton(ButtonPeakHoldON, &TFormMain::ButtonPeakHoldONClick);
    connectUnitButton(ButtonPeakHoldOFF, &TFormMain::ButtonPeakHoldOFFClick);
    connectUnitButton(ButtonPeakHoldReset, &TFormMain::ButtonPeakHoldResetClick);
    // Ticks go through onTimer1Tick, which runs Timer1Timer only when the line is idle; a tick
    // during another exchange is dropped.
    connect(Timer1, &QTimer::timeout, this, &TFormMain::onTimer1Tick);
}
