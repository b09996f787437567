#include "KVT3_Demo_Main.h"

#include "button_keys.h"
#include "comm_port_driver.h"
#include "error_box.h"
#include "kvt3_unit.h"
#include "port_diagnosis_text.h"
#include "port_map.h"
#include "rate_codes.h"
#include "status_reason.h"
#include "timer_wake.h"
#include "window_accessibility.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

namespace {

constexpr int PollingPeriodMs = 200;

const QString Placeholder = QStringLiteral("---");

} // namespace

TFormMain::TFormMain(QWidget *parent)
    : QWidget(parent)
    , m_portFactory([](QObject *owner) { return new TCommPortDriver(owner); })
{
    // A close that had to wait for a running handler is made again once it
    // has returned.
    connect(&m_line, &Kvt3Line::drained, this, &QWidget::close);
    setObjectName(QStringLiteral("FormMain"));
    createControls();
    ButtonKeys::attach(this);
    WindowAccessibility::install(this);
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
    if (!m_line.close()) {
        // The running handler finishes first (its wait runs on to its reply or
        // timeout); the window is closed again when it returns.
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

// A handler is a job on the line: a click that lands while another handler
// waits for the unit runs after it, and only if its button is still there and
// enabled by then; a tick that comes due meanwhile is skipped (the next comes
// a period later).
void TFormMain::connectUnitButton(QAbstractButton *b, Handler handler)
{
    connect(b, &QAbstractButton::clicked, this, [this, b, handler] {
        const bool deferred = m_line.isBusy();
        m_line.run([this, button = QPointer<QAbstractButton>(b), handler, deferred] {
            if (deferred && (!button || !button->isEnabled()))
                return;
            (this->*handler)(button);
        });
    });
}

void TFormMain::onTimer1Tick()
{
    m_line.runIfIdle([this] { Timer1Timer(Timer1); });
}

// --- The unit -----------------------------------------------------------

Kvt3Unit TFormMain::unit()
{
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
    m_line.setPort(CommPort);

    ApplyPortSelection();
    ApplyBaudSelection();
    setStatusReason({});
    if (!CommPort->Connect()) {
        // The status line's words stay; why, and what to do, is in its tooltip.
        setStatusReason(Kvt3PortDiagnosis::explain(CommPort->lastDiagnosis()));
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
        showErrorBox(QStringLiteral("KVT3 ユニットが確認できません")
                     + QString::number(check.failedStep));
        SetIdleControls();
        return;
    }

    EditStatus->setText(QStringLiteral("KVT3 ユニット接続確認できました : ") + check.versionText);
    ButtonStart->setText(StartCaption);
    SetConnectedControls();
    DeviceReady = true;
}

void TFormMain::setStatusReason(const Kvt3PortDiagnosis::Explanation &reason)
{
    EditStatus->setToolTip(StatusReason::toolTip(reason));
    EditStatus->setAccessibleDescription(StatusReason::description(reason));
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
        failUnitOperation(QStringLiteral("計測周波数の読出しエラーです ..."));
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
    const QString text = value.ok() ? value.text : Placeholder;
    if (m_heldTexts)
        m_heldTexts->append({field, text});
    else
        field->setText(text);
    return value.ok();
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
    // The tick's replies are taken first and the fields set after its last
    // exchange: a field's setText (text layout, accessibility update) between
    // one reply and the next command would delay that command. The fields end
    // up as the three reads leave them one after the other.
    QList<HeldText> texts;
    m_heldTexts = &texts;
    QString failure;
    if (!ReadMeasurement())
        failure = QStringLiteral("KVT3 データ取得エラーです");
    else if (PeakHoldActive && !ReadPeakMax())
        failure = QStringLiteral("ピーク最大値取得エラーです");
    else if (PeakHoldActive && !ReadPeakMin())
        failure = QStringLiteral("ピーク最小値取得エラーです");
    m_heldTexts = nullptr;
    for (const auto &[field, text] : std::as_const(texts))
        field->setText(text);
    if (!failure.isEmpty())
        tearDownAfterTick(failure);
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

// A failed exchange of a handler: the status says which, both flags are
// cleared and the window is idle; the port stays open.
void TFormMain::failUnitOperation(const QString &statusText)
{
    EditStatus->setText(statusText);
    DeviceReady = false;
    PeakHoldActive = false;
    SetIdleControls();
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
    failUnitOperation(QStringLiteral("計測周波数の読出しエラーです ..."));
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
    failUnitOperation(QStringLiteral("書込みコマンドエラー(2) ..."));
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
    failUnitOperation(failureText);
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
