#include "KVT3_Demo_Main.h"

#include "comm_port_driver.h"
#include "error_box.h"
#include "kvt3_unit.h"
#include "port_combo_box.h"
#include "port_diagnosis_text.h"
#include "port_map.h"
#include "protocol.h"
#include "rate_codes.h"
#include "timer_wake.h"
#include "value_display.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

namespace {

constexpr int ClientWidth = 629;
constexpr int ClientHeight = 320;
constexpr int PollingPeriodMs = 200;

const QString Placeholder = QStringLiteral("---");
const QString StartCaption = QStringLiteral("計測開始");
const QString StopCaption = QStringLiteral("計測停止");

QFont pGothic(int pixelSize)
{
    QFont font(QStringLiteral("ＭＳ Ｐゴシック"));
    font.setPixelSize(pixelSize);
    return font;
}

template<typename W> W *place(W *widget, int left, int top, int width, int height)
{
    widget->setGeometry(left, top, width, height);
    return widget;
}

QPushButton *button(QWidget *parent, const QString &text, int left, int top, int width, int height)
{
    auto *b = place(new QPushButton(text, parent), left, top, width, height);
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

// Buttons without a tab stop still take the focus when clicked.
QPushButton *untabbedButton(QWidget *parent, const QString &text, int left, int top, int width,
                            int height)
{
    auto *b = button(parent, text, left, top, width, height);
    b->setFocusPolicy(Qt::ClickFocus);
    return b;
}

QLineEdit *edit(QWidget *parent, int left, int top, int width, int height)
{
    return place(new QLineEdit(parent), left, top, width, height);
}

} // namespace

TFormMain::TFormMain(QWidget *parent)
    : QWidget(parent)
    , m_portFactory([](QObject *owner) { return new TCommPortDriver(owner); })
    , m_gate([this] { close(); })
{
    setObjectName(QStringLiteral("FormMain"));
    createControls();
    FormCreate(this);
}

TFormMain::~TFormMain()
{
    FormDestroy(this);
}

void TFormMain::setPortFactory(PortFactory factory)
{
    m_portFactory = std::move(factory);
}

void TFormMain::createControls()
{
    setWindowTitle(QStringLiteral("KVT3 Demo"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(ClientWidth, ClientHeight);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setFont(pGothic(12));

    QuitBtn = untabbedButton(this, QStringLiteral("終了"), 532, 264, 75, 25);
    CheckBtn = untabbedButton(this, QStringLiteral("接続確認"), 532, 88, 75, 25);

    ComboCOM = place(new PortComboBox(this), 532, 60, 73, 20);
    for (int port = Kvt3PortMap::FirstPort; port <= Kvt3PortMap::LastPort; ++port)
        ComboCOM->addItem(Kvt3PortMap::comName(port));

    EditStatus = edit(this, 24, 16, 241, 20);
    CheckBox1 = place(new QCheckBox(QStringLiteral("38.4k Baud"), this), 528, 32, 81, 17);
    // This style's check mark and spacing are wider than the ones the layout
    // was drawn for; grow to the right rather than clip the speed.
    CheckBox1->resize(qMax(CheckBox1->width(), CheckBox1->sizeHint().width()), CheckBox1->height());
    EditCom = edit(this, 272, 16, 137, 20);
    EditCom->setReadOnly(true);
    ButtonStart = button(this, StartCaption, 532, 120, 75, 25);

    EditMain = place(new ValueDisplay(this), 43, 56, 180, 41);
    EditMain->setReadOnly(true);
    QFont mainFont(QStringLiteral("ＭＳ ゴシック"));
    mainFont.setPixelSize(37);
    mainFont.setBold(true);
    EditMain->setFont(mainFont);

    GroupBox1 = place(new QGroupBox(QStringLiteral("一時的ゼロシフト"), this), 24, 120, 209, 65);
    ButtonShiftON = untabbedButton(GroupBox1, QStringLiteral("シフトON"), 24, 24, 75, 25);
    ButtonShiftOFF = untabbedButton(GroupBox1, QStringLiteral("シフト解除"), 110, 24, 75, 25);

    GroupBox2 = place(new QGroupBox(QStringLiteral("計測周波数"), this), 24, 208, 209, 81);
    ButtonReadSetting = untabbedButton(GroupBox2, QStringLiteral("読出し"), 120, 16, 75, 25);
    ButtonWriteSetting = untabbedButton(GroupBox2, QStringLiteral("設定"), 120, 48, 75, 25);
    ComboSPS = place(new QComboBox(GroupBox2), 24, 32, 81, 20);
    ComboSPS->setEditable(true);
    ComboSPS->setInsertPolicy(QComboBox::NoInsert);
    ComboSPS->setCompleter(nullptr);
    ComboSPS->addItems(Kvt3Rates::rateTexts());
    connect(ComboSPS->lineEdit(), &QLineEdit::textEdited, this, &TFormMain::onRateTextEdited);

    GroupBox3 = place(new QGroupBox(QStringLiteral("ピークホールド"), this), 248, 208, 257, 81);
    ButtonPeakHoldON = untabbedButton(GroupBox3, QStringLiteral("開始"), 16, 32, 67, 25);
    ButtonPeakHoldOFF = untabbedButton(GroupBox3, QStringLiteral("停止"), 94, 32, 67, 25);
    ButtonPeakHoldReset = untabbedButton(GroupBox3, QStringLiteral("リセット"), 174, 32, 67, 25);

    GroupBox4 = place(new QGroupBox(QStringLiteral("ピーク値"), this), 248, 64, 257, 121);
    Label1 = place(new QLabel(QStringLiteral("最大値"), GroupBox4), 16, 32, 63, 21);
    Label1->setFont(pGothic(21));
    Label2 = place(new QLabel(QStringLiteral("最小値"), GroupBox4), 16, 80, 63, 21);
    Label2->setFont(pGothic(21));
    EditMax = edit(GroupBox4, 96, 24, 153, 32);
    EditMax->setFont(pGothic(24));
    EditMin = edit(GroupBox4, 96, 72, 153, 32);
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
    ComboSPS->setAccessibleName(GroupBox2->title());
    EditMax->setAccessibleName(Label1->text());
    EditMin->setAccessibleName(Label2->text());

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setTimerType(Qt::PreciseTimer);
    m_timer1Wake = new TimerWake(Timer1);

    // Object names match the member names, for tests and diagnostics.
    const std::pair<QObject *, const char *> names[] = {
        {QuitBtn, "QuitBtn"},
        {CheckBtn, "CheckBtn"},
        {ComboCOM, "ComboCOM"},
        {EditStatus, "EditStatus"},
        {CheckBox1, "CheckBox1"},
        {EditCom, "EditCom"},
        {ButtonStart, "ButtonStart"},
        {EditMain, "EditMain"},
        {GroupBox1, "GroupBox1"},
        {ButtonShiftON, "ButtonShiftON"},
        {ButtonShiftOFF, "ButtonShiftOFF"},
        {GroupBox2, "GroupBox2"},
        {ButtonReadSetting, "ButtonReadSetting"},
        {ButtonWriteSetting, "ButtonWriteSetting"},
        {ComboSPS, "ComboSPS"},
        {GroupBox3, "GroupBox3"},
        {ButtonPeakHoldON, "ButtonPeakHoldON"},
        {ButtonPeakHoldOFF, "ButtonPeakHoldOFF"},
        {ButtonPeakHoldReset, "ButtonPeakHoldReset"},
        {GroupBox4, "GroupBox4"},
        {Label1, "Label1"},
        {Label2, "Label2"},
        {EditMax, "EditMax"},
        {EditMin, "EditMin"},
    };
    for (const auto &[object, name] : names)
        object->setObjectName(QLatin1String(name));

    connect(QuitBtn, &QPushButton::clicked, this, [this] { QuitBtnClick(QuitBtn); });
    connectUnitButton(CheckBtn, &TFormMain::CheckBtnClick);
    connectUnitButton(ButtonStart, &TFormMain::ButtonStartClick);
    connectUnitButton(ButtonShiftON, &TFormMain::ButtonShiftONClick);
    connectUnitButton(ButtonShiftOFF, &TFormMain::ButtonShiftOFFClick);
    connectUnitButton(ButtonReadSetting, &TFormMain::ButtonReadSettingClick);
    connectUnitButton(ButtonWriteSetting, &TFormMain::ButtonWriteSettingClick);
    connectUnitButton(ButtonPeakHoldON, &TFormMain::ButtonPeakHoldONClick);
    connectUnitButton(ButtonPeakHoldOFF, &TFormMain::ButtonPeakHoldOFFClick);
    connectUnitButton(ButtonPeakHoldReset, &TFormMain::ButtonPeakHoldResetClick);
    connect(Timer1, &QTimer::timeout, this, &TFormMain::onTimer1Tick);
}

// --- Window events -------------------------------------------------------

void TFormMain::FormCreate(QObject *)
{
    ComboCOM->setCurrentIndex(Kvt3PortMap::DefaultPort - Kvt3PortMap::FirstPort);
    ComboSPS->setCurrentIndex(0);
    CheckBox1->setChecked(false);
    EditStatus->setText(QStringLiteral("COM番号を選んで接続確認して下さい"));
    PortText.clear();
    BaudText.clear();
    EditCom->setText(Placeholder);
    SetIdleControls();
    EditMain->setText(Placeholder);
    EditMax->setText(Placeholder);
    EditMin->setText(Placeholder);

    centreOnPrimaryScreen();

    Timer1->stop();
    DeviceReady = false;
    PeakHoldActive = false;
}

void TFormMain::centreOnPrimaryScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QSize outer = frameGeometry().size();
    move(area.left() + (area.width() - outer.width()) / 2,
         area.top() + (area.height() - outer.height()) / 2);
}

void TFormMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The frame's size is known only once the window is shown; centre again
    // with it, once.
    if (!m_centredWithFrame && !event->spontaneous()) {
        m_centredWithFrame = true;
        if (frameGeometry().size() != size())
            centreOnPrimaryScreen();
    }
}

void TFormMain::FormDestroy(QObject *)
{
    if (CommPort) {
        delete CommPort;
        CommPort = nullptr;
    }
}

void TFormMain::QuitBtnClick(QObject *)
{
    // Closing the port ends a pending wait at once; its handler then finishes
    // before the program ends.
    if (CommPort)
        CommPort->Disconnect();
    close();
}

void TFormMain::closeEvent(QCloseEvent *event)
{
    if (!m_gate.close()) {
        // The running handler finishes first (its wait runs on to its reply or
        // timeout); the gate closes the window again when it returns.
        event->ignore();
        return;
    }
    event->accept();
    emit quitRequested();
}

// --- Control-enable sets -------------------------------------------------

void TFormMain::applyControls(const ControlSet &set)
{
    ComboCOM->setEnabled(set.comboCom);
    CheckBtn->setEnabled(set.checkBtn);
    CheckBox1->setEnabled(set.checkBox);
    ButtonStart->setEnabled(set.start);
    ButtonReadSetting->setEnabled(set.readSetting);
    ButtonWriteSetting->setEnabled(set.writeSetting);
    for (QPushButton *b : unitCommandButtons())
        b->setEnabled(set.unitCommands);
}

QList<QPushButton *> TFormMain::unitCommandButtons() const
{
    return {ButtonShiftON, ButtonShiftOFF, ButtonPeakHoldON, ButtonPeakHoldOFF,
            ButtonPeakHoldReset};
}

void TFormMain::SetIdleControls()
{
    applyControls(ControlSets::Idle);
}

void TFormMain::SetConnectedControls()
{
    applyControls(ControlSets::Connected);
}

void TFormMain::SetMeasuringControls()
{
    applyControls(ControlSets::Measuring);
}

void TFormMain::SetBusyControls()
{
    applyControls(ControlSets::Busy);
}

// --- One exchange at a time ----------------------------------------------

void TFormMain::connectUnitButton(QAbstractButton *b, Handler handler)
{
    connect(b, &QAbstractButton::clicked, this,
            [this, b, handler] { m_gate.click(b, [this, b, handler] { (this->*handler)(b); }); });
}

void TFormMain::onTimer1Tick()
{
    m_gate.tick([this] { Timer1Timer(Timer1); });
}

// --- The unit -----------------------------------------------------------

Kvt3Unit TFormMain::unit()
{
    m_line.setPort(CommPort);
    return Kvt3Unit(m_line);
}

// --- Connection check -----------------------------------------------------

void TFormMain::ClosePort()
{
    if (CommPort) {
        CommPort->Disconnect();
        delete CommPort;
        CommPort = nullptr;
    }
    DeviceReady = false;
}

void TFormMain::ApplyPortSelection()
{
    CommPort->SetPort(ComboCOM->currentIndex() + Kvt3PortMap::FirstPort);
    PortText = Kvt3PortMap::comName(CommPort->GetPort());
}

void TFormMain::ApplyBaudSelection()
{
    if (CheckBox1->isChecked()) {
        CommPort->SetBaudRate(TCommPortDriver::br38400);
        BaudText = QStringLiteral("38.4k baud");
    } else {
        CommPort->SetBaudRate(TCommPortDriver::br115200);
        BaudText = QStringLiteral("115.2k baud");
    }
}

void TFormMain::CheckBtnClick(QObject *)
{
    SetBusyControls();
    DeviceReady = false;
    if (CommPort)
        ClosePort();

    try {
        CommPort = m_portFactory(this);
    } catch (...) {
        CommPort = nullptr;
    }
    if (!CommPort) {
        showErrorBox(QStringLiteral("致命的なエラーです:TCommPortDriver"));
        SetIdleControls();
        return;
    }

    ApplyPortSelection();
    ApplyBaudSelection();
    setStatusReason({});
    if (!CommPort->Connect()) {
        // The status line's words stay; why, and what to do, is in its tooltip.
        setStatusReason(Kvt3PortDiagnosis::explain(CommPort->lastDiagnosis()).lines());
        ClosePort();
        EditStatus->setText(QStringLiteral("CommPort が見つかりません"));
        SetIdleControls();
        return;
    }
    EditCom->setText(PortText + QStringLiteral(" /") + BaudText);

    const Kvt3Unit::Check check = unit().checkConnection();
    if (!check.ok()) {
        EditStatus->setText(QStringLiteral("KVT3 ユニット 接続エラー"));
        ClosePort();
        showErrorBox(QStringLiteral("KVT3") + QStringLiteral(" ユニットが確認できません")
                     + QString::number(check.failedStep));
        SetIdleControls();
        return;
    }

    EditStatus->setText(QStringLiteral("KVT3 ユニット接続確認できました : ")
                        + Kvt3Protocol::replyToText(check.version));
    ButtonStart->setText(StartCaption);
    SetConnectedControls();
    DeviceReady = true;
}

void TFormMain::setStatusReason(const QString &reason)
{
    EditStatus->setToolTip(reason);
    EditStatus->setAccessibleDescription(reason);
}

// --- Measurement cycle ----------------------------------------------------

void TFormMain::ButtonStartClick(QObject *)
{
    // The button's caption is the measuring state: after a failed tick it
    // still reads "stop" while the button is disabled.
    const QString caption = ButtonStart->text();
    if (caption == StartCaption) {
        if (StartMeasurement())
            SetMeasuringControls();
        else
            SetIdleControls();
    } else if (caption == StopCaption) {
        StopMeasurement();
        SetConnectedControls();
    }
}

bool TFormMain::StartMeasurement()
{
    if (!ReadRateSetting()) {
        EditStatus->setText(QStringLiteral("計測周波数の読出しエラーです ..."));
        DeviceReady = false;
        PeakHoldActive = false;
        return false;
    }
    EditStatus->setText(QStringLiteral("計測開始..."));
    ButtonStart->setText(StopCaption);
    StartPolling();
    return true;
}

void TFormMain::StopMeasurement()
{
    StopPolling();
    PeakHoldActive = false;
    EditStatus->setText(QStringLiteral("計測停止..."));
    ButtonStart->setText(StartCaption);
}

void TFormMain::StartPolling()
{
    Timer1->stop();
    Timer1->setInterval(PollingPeriodMs);
    enableTimer1();
}

void TFormMain::enableTimer1()
{
    Timer1->start();
    m_timer1Wake->follow();
}

void TFormMain::StopPolling()
{
    Timer1->stop();
}

bool TFormMain::ReadRateSetting()
{
    const UnitResult<int> rate = unit().readRate();
    if (!rate.ok())
        return false;
    ComboSPS->setCurrentIndex(rate.value);
    return true;
}

bool TFormMain::readValueInto(Kvt3Unit::Reading reading, QLineEdit *field)
{
    const Kvt3Unit::Value value = unit().read(reading);
    if (!value.ok()) {
        field->setText(Placeholder);
        return false;
    }
    field->setText(value.text);
    return true;
}

bool TFormMain::ReadMeasurement()
{
    return readValueInto(Kvt3Unit::Reading::Value, EditMain);
}

bool TFormMain::ReadPeakMax()
{
    return readValueInto(Kvt3Unit::Reading::PeakMax, EditMax);
}

bool TFormMain::ReadPeakMin()
{
    return readValueInto(Kvt3Unit::Reading::PeakMin, EditMin);
}

void TFormMain::Timer1Timer(QObject *)
{
    if (!DeviceReady) {
        Timer1->stop();
        return;
    }
    // The tick's replies are taken first and shown after its last exchange:
    // a field's setText (text layout, accessibility update) between one reply
    // and the next command would delay that command. The fields end up as
    // ReadMeasurement/ReadPeakMax/ReadPeakMin leave them one after the other.
    struct Step
    {
        Kvt3Unit::Reading reading;
        QLineEdit *field;
        QString errorText;
    };
    QList<Step> steps{
        {Kvt3Unit::Reading::Value, EditMain, QStringLiteral("KVT3 データ取得エラーです")}};
    if (PeakHoldActive) {
        steps.append(
            {Kvt3Unit::Reading::PeakMax, EditMax, QStringLiteral("ピーク最大値取得エラーです")});
        steps.append(
            {Kvt3Unit::Reading::PeakMin, EditMin, QStringLiteral("ピーク最小値取得エラーです")});
    }
    QStringList texts;
    texts.reserve(steps.size());
    for (const Step &step : steps) {
        const Kvt3Unit::Value value = unit().read(step.reading);
        if (!value.ok()) {
            for (qsizetype i = 0; i < texts.size(); ++i)
                steps[i].field->setText(texts[i]);
            step.field->setText(Placeholder);
            tearDownAfterTick(step.errorText);
            return;
        }
        texts.append(value.text);
    }
    for (qsizetype i = 0; i < texts.size(); ++i)
        steps[i].field->setText(texts[i]);
}

// A failed tick means the link is gone, so the port is closed; PeakHoldActive is
// kept, unlike elsewhere, so that the next link reads the peaks from its first tick.
void TFormMain::tearDownAfterTick(const QString &errorText)
{
    DeviceReady = false;
    Timer1->stop();
    ClosePort();
    SetIdleControls();
    EditStatus->setText(errorText);
}

// --- Measurement-rate setting ---------------------------------------------

void TFormMain::ButtonReadSettingClick(QObject *)
{
    SetBusyControls();
    if (ReadRateSetting()) {
        EditStatus->setText(QStringLiteral("計測周波数読出し完了 ..."));
        SetConnectedControls();
        return;
    }
    EditStatus->setText(QStringLiteral("計測周波数の読出しエラーです ..."));
    DeviceReady = false;
    PeakHoldActive = false;
    SetIdleControls();
}

void TFormMain::ButtonWriteSettingClick(QObject *)
{
    const int index = ComboSPS->currentIndex();
    if (index < 0 || index >= Kvt3Rates::RateCount) {
        EditStatus->setText(QStringLiteral("計測周波数の選択エラーです ..."));
        return;
    }
    SetBusyControls();
    if (WriteRateSetting(index)) {
        EditStatus->setText(QStringLiteral("計測周波数変更完了 ..."));
        SetConnectedControls();
        return;
    }
    EditStatus->setText(QStringLiteral("書込みコマンドエラー(2) ..."));
    DeviceReady = false;
    PeakHoldActive = false;
    SetIdleControls();
}

bool TFormMain::WriteRateSetting(int index)
{
    return unit().writeRate(index) == UnitError::None;
}

void TFormMain::onRateTextEdited(const QString &text)
{
    // Typed text selects the rate it names, or none at all: a write goes by
    // the selected item alone.
    const int match = ComboSPS->findText(text, Qt::MatchExactly);
    if (match == ComboSPS->currentIndex())
        return;
    QLineEdit *line = ComboSPS->lineEdit();
    const int cursor = line->cursorPosition();
    ComboSPS->setCurrentIndex(match);
    line->setText(text);
    line->setCursorPosition(cursor);
}

// --- Zero shift and peak hold ---------------------------------------------

void TFormMain::sendSingleCommand(Kvt3Unit::Command command, const QString &successText,
                                  const QString &failureText,
                                  const std::function<void()> &onSuccess)
{
    const bool wasPolling = Timer1->isActive();
    if (wasPolling)
        Timer1->stop();

    if (unit().send(command) == UnitError::None) {
        EditStatus->setText(successText);
        if (onSuccess)
            onSuccess();
        if (wasPolling)
            enableTimer1();
        return;
    }
    EditStatus->setText(failureText);
    DeviceReady = false;
    PeakHoldActive = false;
    SetIdleControls();
    Timer1->stop();
}

void TFormMain::ButtonShiftONClick(QObject *)
{
    sendSingleCommand(Kvt3Unit::Command::ShiftOn, QStringLiteral("ゼロシフト設定"),
                      QStringLiteral("ゼロシフト設定指令エラーです"), {});
}

void TFormMain::ButtonShiftOFFClick(QObject *)
{
    sendSingleCommand(Kvt3Unit::Command::ShiftOff, QStringLiteral("ゼロシフト解除"),
                      QStringLiteral("ゼロシフト解除指令エラーです"), {});
}

void TFormMain::ButtonPeakHoldResetClick(QObject *)
{
    sendSingleCommand(Kvt3Unit::Command::PeakHoldReset, QStringLiteral("ピークホールドリセット"),
                      QStringLiteral("ピークホールド指令エラーです"), [this] {
                          EditMax->setText(Placeholder);
                          EditMin->setText(Placeholder);
                      });
}

void TFormMain::ButtonPeakHoldONClick(QObject *)
{
    sendSingleCommand(Kvt3Unit::Command::PeakHoldStart, QStringLiteral("ピークホールド開始"),
                      QStringLiteral("ピークホールド指令エラーです"),
                      [this] { PeakHoldActive = true; });
}

void TFormMain::ButtonPeakHoldOFFClick(QObject *)
{
    sendSingleCommand(Kvt3Unit::Command::PeakHoldStop, QStringLiteral("ピークホールド停止"),
                      QStringLiteral("ピークホールド指令エラーです"),
                      [this] { PeakHoldActive = false; });
}
