#pragma once

#include "KVT3_Demo_Main.h"
#include "box_watcher.h"
#include "fonts.h"
#include "kernel_hold.h"
#include "port_map.h"
#include "scripted_unit.h"
#include "window_vocabulary.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

// The unit-related controls as the widgets show them. The window sets the five
// unit-command buttons together; should they ever disagree, or should the
// controls never have been read, the reading matches no set and says why.
struct ShownControls
{
    ControlSet set;
    QString oddity = QStringLiteral("never read");

    friend bool operator==(const ShownControls &shown, const ControlSet &expected)
    {
        return shown.oddity.isEmpty() && shown.set == expected;
    }
};

inline char *toString(const ShownControls &shown)
{
    const QString name = controlSetName(shown.set);
    return qstrdup(
        (shown.oddity.isEmpty() ? name : name + QStringLiteral(" (") + shown.oddity + ')')
            .toUtf8()
            .constData());
}

// The window against a scripted unit on the port it offers first.
struct WindowFixture
{
    // The ceiling for every wait on the window or the unit: far above
    // anything they take, so only a hang reaches it, even on a busy machine.
    static constexpr int CeilingMs = 30'000;
    // How often connect() checks again after a check held in the kernel.
    static constexpr int KernelRepeats = 2;

    // Elsewhere: no scripted unit (`unit` stays null); the test links its own
    // unit, a real one or the simulator, to a COM number.
    enum class Unit { Scripted, Elsewhere };

    explicit WindowFixture(Unit which = Unit::Scripted)
        : unit(which == Unit::Scripted ? std::make_unique<ScriptedUnit>(Kvt3PortMap::DefaultPort)
                                       : nullptr)
        , form(makeForm())
        , boxes(std::make_unique<BoxWatcher>())
        , quit(form.get(), &TFormMain::quitRequested)
    {
        if (unit)
            unit->behaveAsHealthyUnit();
        form->show();
    }

    // The window, its Japanese fonts mapped before its first widget; for a
    // window without the rest of the fixture, as in a child process.
    static std::unique_ptr<TFormMain> makeForm()
    {
        static const bool fontsMapped = (installFontSubstitutions(), true);
        Q_UNUSED(fontsMapped);
        return std::make_unique<TFormMain>();
    }

    // A click as the operator makes it; nothing happens on a disabled button.
    static void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Once `command` reaches the unit, `action` runs inside the wait the
    // window is in for that command's reply; once only. The unit reads a
    // command only while the window waits, so the action lands in that wait
    // as long as the reply is held (Reply::held) or never comes.
    void whenUnitSees(const QByteArray &command, std::function<void()> action)
    {
        auto done = std::make_shared<bool>(false);
        QObject::connect(unit.get(), &ScriptedUnit::commandSeen, form.get(),
                         [=, this](const QByteArray &seen) {
                             if (seen != command || *done)
                                 return;
                             *done = true;
                             // Not inside the unit's own read handler.
                             QTimer::singleShot(0, form.get(), action);
                         });
    }
    // A click that lands while the window is busy with `command`'s exchange.
    void clickWhenUnitSees(const QByteArray &command, QAbstractButton *button)
    {
        whenUnitSees(command, [button] { click(button); });
    }

    // The adapter comes back as a new device behind the same COM number,
    // after the old one vanished.
    bool replugUnit()
    {
        const int com = unit->comNumber();
        unit.reset();
        unit = std::make_unique<ScriptedUnit>(com);
        if (!unit->isReady())
            return false;
        unit->behaveAsHealthyUnit();
        return true;
    }

    // COMn in the window's list.
    void choosePort(int com) { form->ComboCOM->setCurrentIndex(com - Kvt3PortMap::FirstPort); }

    // The check, as the operator starts it. Run again, at most twice, only
    // when each of its reads that failed did so while the kernel held the
    // command or the reply (KernelHoldWatch): a pseudo-terminal passes bytes
    // through a kernel worker that a loaded machine can keep from running
    // for longer than the window's timeout. This cannot hide a fault of the
    // program: in both held cases the bytes were inside the kernel, beyond
    // anything the program can read, for the whole timeout; a reply the
    // program could have taken, an event loop that did not run, a silent or
    // late unit and every other failure end the check as before.
    // Inside runHeld() the check runs once; the steps' own watch judges it.
    bool connect()
    {
        for (int repeat = 0;; ++repeat) {
            std::optional<KernelHoldWatch> watch;
            if (unit && !KernelHoldWatch::isWatching())
                watch.emplace(*unit);
            click(form->CheckBtn);
            if (form->DeviceReady || !watch)
                return form->DeviceReady;
            const QString held = watch->heldProof();
            if (held.isEmpty() || repeat == KernelRepeats || !watch->settle(CeilingMs)) {
                qWarning("the check failed: %s", checkReport().constData());
                warnNotHeld(*watch);
                return false;
            }
            qWarning("the check was held in the kernel (%s); checking once more", qPrintable(held));
            unit->clear();
            boxes->clear();
        }
    }
    bool connectAndStart()
    {
        if (!connect())
            return false;
        click(form->ButtonStart);
        return form->Timer1->isActive();
    }

    // Runs `steps`, a test's measuring or its unit commands, whose point is
    // not the window's timeout; true once they did what they wait for. When
    // they did not, and every read of the window that failed meanwhile was
    // held in the kernel (KernelHoldWatch, the same proof as connect()'s),
    // they run again on a new fixture, readied as the test's init() leaves
    // it (`ready`; by default checked and cleared), at most KernelRepeats
    // times and with a warning. Anything else ends them at once. `steps`
    // reach the fixture through `f` only and script the unit themselves,
    // since the new fixture knows nothing of the old one's scripts.
    static bool runHeld(std::unique_ptr<WindowFixture> &f, const std::function<bool()> &steps,
                        const std::function<bool()> &ready = {})
    {
        for (int repeat = 0;; ++repeat) {
            QString held;
            {
                std::optional<KernelHoldWatch> watch;
                if (f->unit)
                    watch.emplace(*f->unit);
                if (steps())
                    return true;
                if (!watch)
                    return false;
                held = watch->heldProof();
                if (held.isEmpty() || repeat == KernelRepeats || !watch->settle(CeilingMs)) {
                    warnNotHeld(*watch);
                    return false;
                }
            }
            qWarning("a read was held in the kernel (%s); running the steps afresh",
                     qPrintable(held));
            f.reset();
            f = std::make_unique<WindowFixture>();
            if (ready ? !ready() : !f->connect())
                return false;
            if (!ready)
                f->unit->clear();
        }
    }

    // Why a failure is not run again, for its report: each failed read's verdict.
    static void warnNotHeld(const KernelHoldWatch &watch)
    {
        for (const KernelHoldWatch::Verdict &v : watch.verdicts())
            qWarning("a failed read: %s", qPrintable(v.why));
    }

    // Waits while the window stays ready, until `done`; true if it came.
    // For steps that a failed read would otherwise keep waiting to the
    // ceiling.
    bool waitWhileReady(const std::function<bool()> &done)
    {
        return QTest::qWaitFor([&] { return done() || !form->DeviceReady; }, CeilingMs) && done()
            && form->DeviceReady;
    }
    // While the window stays ready, until the unit has seen `count` more of
    // `command`.
    bool waitWhileReadyForCommands(const QByteArray &command, int count)
    {
        const int target = unit->count(command) + count;
        return waitWhileReady([&] { return unit->count(command) >= target; });
    }

    // Waits until the unit has seen `count` more of `command`.
    bool waitForCommands(const QByteArray &command, int count)
    {
        const int target = unit->count(command) + count;
        return QTest::qWaitFor([&] { return unit->count(command) >= target; }, CeilingMs);
    }

    ShownControls controls() const
    {
        const TFormMain &f = *form;
        ShownControls shown;
        shown.set = {.comboCom = f.ComboCOM->isEnabled(),
                     .checkBtn = f.CheckBtn->isEnabled(),
                     .checkBox = f.CheckBox1->isEnabled(),
                     .start = f.ButtonStart->isEnabled(),
                     .readSetting = f.ButtonReadSetting->isEnabled(),
                     .writeSetting = f.ButtonWriteSetting->isEnabled(),
                     .unitCommands = f.ButtonShiftON->isEnabled()};
        shown.oddity.clear();
        for (QPushButton *b :
             {f.ButtonShiftOFF, f.ButtonPeakHoldON, f.ButtonPeakHoldOFF, f.ButtonPeakHoldReset}) {
            if (b->isEnabled() != shown.set.unitCommands)
                shown.oddity += b->objectName() + QStringLiteral(" differs from ButtonShiftON; ");
        }
        return shown;
    }

    // The controls that must stay usable in every set.
    bool alwaysOnControlsEnabled() const
    {
        const TFormMain &f = *form;
        for (QWidget *w : QList<QWidget *>{f.QuitBtn, f.EditStatus, f.EditCom, f.EditMain,
                                           f.EditMax, f.EditMin, f.ComboSPS})
            if (!w->isEnabled())
                return false;
        return true;
    }

    QString status() const { return form->EditStatus->text(); }

    // For the message of a check that failed where it should not: what the
    // window said and what the scripted unit heard, in order.
    QByteArray checkReport() const
    {
        QString report
            = status() + QStringLiteral("; boxes: ") + boxes->texts().join(QStringLiteral(" / "));
        if (unit)
            report += QStringLiteral("; unit heard: ")
                + QString::fromLatin1(unit->received().toPercentEncoding());
        return report.toUtf8();
    }

    // The window's own controls: buttons, edits, combo boxes, labels and
    // group boxes, without the parts a combo box is made of.
    QList<QWidget *> ownControls() const
    {
        QList<QWidget *> controls;
        for (QWidget *w : form->findChildren<QWidget *>()) {
            if (!w->parentWidget() || qobject_cast<QComboBox *>(w->parentWidget())
                || w->window() != form.get())
                continue;
            if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)
                || qobject_cast<QComboBox *>(w) || qobject_cast<QLabel *>(w)
                || qobject_cast<QGroupBox *>(w))
                controls << w;
        }
        return controls;
    }

    std::unique_ptr<ScriptedUnit> unit;
    std::unique_ptr<TFormMain> form;
    std::unique_ptr<BoxWatcher> boxes;
    QSignalSpy quit;
};
