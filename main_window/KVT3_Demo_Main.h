#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

#include "control_sets.h"
#include "kvt3_line.h"
#include "kvt3_unit.h"

#include <functional>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TCommPortDriver;
class TimerWake;
namespace Kvt3PortDiagnosis {
struct Explanation;
}

// The operator's window onto the KVT3 unit.
//
// One handler per control event; each talks to the unit through Kvt3Unit,
// whose waits keep the window responsive, and turns the outcome into texts,
// flags and a control set. Each handler is a job on the window's Kvt3Line,
// which keeps it to one exchange at a time.
class TFormMain : public QWidget
{
    Q_OBJECT
public:
    // Makes the serial-port object; may fail by returning null or throwing.
    using PortFactory = std::function<TCommPortDriver *(QObject *owner)>;

    explicit TFormMain(QWidget *parent = nullptr);
    ~TFormMain() override;

    void setPortFactory(PortFactory factory);

    // Controls, in declaration order.
    QPushButton *QuitBtn;
    QPushButton *CheckBtn;
    QComboBox *ComboCOM;
    QTimer *Timer1;
    QLineEdit *EditStatus;
    QCheckBox *CheckBox1;
    QLineEdit *EditCom;
    QPushButton *ButtonStart;
    QLineEdit *EditMain;
    QGroupBox *GroupBox1;
    QPushButton *ButtonShiftON;
    QPushButton *ButtonShiftOFF;
    QGroupBox *GroupBox2;
    QPushButton *ButtonReadSetting;
    QPushButton *ButtonWriteSetting;
    QComboBox *ComboSPS;
    QGroupBox *GroupBox3;
    QPushButton *ButtonPeakHoldON;
    QPushButton *ButtonPeakHoldOFF;
    QGroupBox *GroupBox4;
    QLineEdit *EditMax;
    QLabel *Label1;
    QLabel *Label2;
    QLineEdit *EditMin;
    QPushButton *ButtonPeakHoldReset;

    // State.
    bool DeviceReady = false;
    bool PeakHoldActive = false;
    QString BaudText;
    QString PortText;
    TCommPortDriver *CommPort = nullptr;

    // Window events.
    void FormCreate(QObject *Sender);
    void FormDestroy(QObject *Sender);
    void QuitBtnClick(QObject *Sender);

    // Control-enable sets; they change nothing but the enabled states.
    void SetIdleControls();
    void SetConnectedControls();
    void SetMeasuringControls();
    void SetBusyControls();

    // Connection check.
    void CheckBtnClick(QObject *Sender);
    void ClosePort();
    void ApplyPortSelection();
    void ApplyBaudSelection();

    // Measurement cycle.
    void ButtonStartClick(QObject *Sender);
    bool StartMeasurement();
    void StopMeasurement();
    void StartPolling();
    void StopPolling();
    bool ReadRateSetting();
    bool ReadMeasurement();
    bool ReadPeakMax();
    bool ReadPeakMin();
    void Timer1Timer(QObject *Sender);

    // Measurement-rate setting.
    void ButtonReadSettingClick(QObject *Sender);
    void ButtonWriteSettingClick(QObject *Sender);
    bool WriteRateSetting(int index);

    // Zero shift and peak hold.
    void ButtonShiftONClick(QObject *Sender);
    void ButtonShiftOFFClick(QObject *Sender);
    void ButtonPeakHoldResetClick(QObject *Sender);
    void ButtonPeakHoldONClick(QObject *Sender);
    void ButtonPeakHoldOFFClick(QObject *Sender);

signals:
    // The window was closed (quit button or close box) and no handler is
    // running any more: the program should end now.
    void quitRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    using Handler = void (TFormMain::*)(QObject *);
    using HeldText = std::pair<QLineEdit *, QString>;

    static inline const QString StartCaption = QStringLiteral("計測開始");
    static inline const QString StopCaption = QStringLiteral("計測停止");

    void createControls();
    void centreOnPrimaryScreen();
    void connectUnitButton(QAbstractButton *button, Handler handler);
    void onTimer1Tick();
    // Timer1 on, with its wake following it.
    void enableTimer1();
    void applyControls(const ControlSet &set);
    QList<QPushButton *> unitCommandButtons() const;
    // The unit behind CommPort (none: every exchange fails as not open).
    Kvt3Unit unit();
    void sendSingleCommand(Kvt3Unit::Command command, const QString &successText,
                           const QString &failureText, const std::function<void()> &onSuccess);
    bool readValueInto(Kvt3Unit::Reading reading, QLineEdit *field);
    void tearDownAfterTick(const QString &errorText);
    // The status text, both flags false, the idle set.
    void failUnitOperation(const QString &statusText);
    void onRateTextEdited(const QString &text);
    // Tooltip and accessible description of the status line.
    void setStatusReason(const Kvt3PortDiagnosis::Explanation &reason);

    PortFactory m_portFactory;
    Kvt3Line m_line; // CommPort's, for the window's lifetime
    // While a tick runs: the field texts its reads leave, set after its last.
    QList<HeldText> *m_heldTexts = nullptr;
    TimerWake *m_timer1Wake = nullptr; // owned by Timer1
    bool m_centredWithFrame = false;
};
