#pragma once

// What the window says and which controls it enables, by name, for every test
// that looks at the window. The texts are written out here, once, so that a
// changed text fails the tests; the control sets and the rate table are the
// product's own (control_sets.h, rate_codes.h; tst_protocol pins the table).

#include "control_sets.h"
#include "rate_codes.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

// The status line.
namespace StatusText {

inline const QString ChoosePort = QStringLiteral("COM番号を選んで接続確認して下さい");
inline const QString PortNotFound = QStringLiteral("CommPort が見つかりません");
inline const QString ConnectError = QStringLiteral("KVT3 ユニット 接続エラー");
inline QString connected(const QString &version = QStringLiteral("1.02"))
{
    return QStringLiteral("KVT3 ユニット接続確認できました : ") + version;
}

inline const QString Measuring = QStringLiteral("計測開始...");
inline const QString Stopped = QStringLiteral("計測停止...");
inline const QString RateReadError = QStringLiteral("計測周波数の読出しエラーです ...");
inline const QString ValueError = QStringLiteral("KVT3 データ取得エラーです");
inline const QString PeakMaxError = QStringLiteral("ピーク最大値取得エラーです");
inline const QString PeakMinError = QStringLiteral("ピーク最小値取得エラーです");

inline const QString RateRead = QStringLiteral("計測周波数読出し完了 ...");
inline const QString RateNotSelected = QStringLiteral("計測周波数の選択エラーです ...");
inline const QString RateWritten = QStringLiteral("計測周波数変更完了 ...");
inline const QString RateWriteError = QStringLiteral("書込みコマンドエラー(2) ...");

inline const QString ShiftOn = QStringLiteral("ゼロシフト設定");
inline const QString ShiftOnError = QStringLiteral("ゼロシフト設定指令エラーです");
inline const QString ShiftOff = QStringLiteral("ゼロシフト解除");
inline const QString ShiftOffError = QStringLiteral("ゼロシフト解除指令エラーです");
inline const QString PeakHoldReset = QStringLiteral("ピークホールドリセット");
inline const QString PeakHoldStarted = QStringLiteral("ピークホールド開始");
inline const QString PeakHoldStopped = QStringLiteral("ピークホールド停止");
// One text for all three peak-hold commands.
inline const QString PeakHoldError = QStringLiteral("ピークホールド指令エラーです");

// Every text the status line can show, the unit's usual version filled in.
inline QStringList all()
{
    return {ChoosePort,      PortNotFound,    ConnectError,  connected(),    Measuring,
            Stopped,         RateReadError,   ValueError,    PeakMaxError,   PeakMinError,
            RateRead,        RateNotSelected, RateWritten,   RateWriteError, ShiftOn,
            ShiftOnError,    ShiftOff,        ShiftOffError, PeakHoldReset,  PeakHoldStarted,
            PeakHoldStopped, PeakHoldError};
}

} // namespace StatusText

// The error boxes.
namespace BoxText {

inline const QString Title = QStringLiteral("KVT3_Demo");
// `step`: which of the four handshake checks failed.
inline QString unitNotConfirmed(int step)
{
    return QStringLiteral("KVT3 ユニットが確認できません%1").arg(step);
}
inline const QString PortObjectFailed = QStringLiteral("致命的なエラーです:TCommPortDriver");

} // namespace BoxText

// Fixed texts of the controls.
namespace ControlText {

inline const QString Start = QStringLiteral("計測開始");
inline const QString Stop = QStringLiteral("計測停止");
// An edit with nothing to show.
inline const QString Blank = QStringLiteral("---");

} // namespace ControlText

Q_DECLARE_METATYPE(ControlSet)

// The set's name, or the controls it enables if it is none of the four.
inline QString controlSetName(const ControlSet &set)
{
    if (set == ControlSets::Idle)
        return QStringLiteral("Idle");
    if (set == ControlSets::Connected)
        return QStringLiteral("Connected");
    if (set == ControlSets::Measuring)
        return QStringLiteral("Measuring");
    if (set == ControlSets::Busy)
        return QStringLiteral("Busy");
    QStringList on;
    const std::pair<bool, const char *> flags[] = {
        {set.comboCom, "comboCom"},         {set.checkBtn, "checkBtn"},
        {set.checkBox, "checkBox"},         {set.start, "start"},
        {set.readSetting, "readSetting"},   {set.writeSetting, "writeSetting"},
        {set.unitCommands, "unitCommands"},
    };
    for (const auto &[enabled, name] : flags) {
        if (enabled)
            on << QString::fromLatin1(name);
    }
    return QStringLiteral("no set: {") + on.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// For QCOMPARE's failure messages, found by argument-dependent lookup.
inline char *toString(const ControlSet &set)
{
    return qstrdup(controlSetName(set).toUtf8().constData());
}
