#pragma once

#include "KVT3_Demo_Main.h"
#include "scripted_unit.h"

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

#include <memory>

// The window against a scripted unit on COM3.
struct WindowFixture
{
    WindowFixture()
        : unit(std::make_unique<ScriptedUnit>(3))
        , form(std::make_unique<TFormMain>())
        , boxes(std::make_unique<BoxWatcher>())
        , quit(form.get(), &TFormMain::quitRequested)
    {
        unit->behaveAsHealthyUnit();
        form->show();
    }

    // A click as the operator makes it; nothing happens on a disabled button.
    static void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    // The same click, landing `ms` from now (inside whatever wait runs then).
    static void clickLater(int ms, QAbstractButton *button)
    {
        QTimer::singleShot(ms, Qt::PreciseTimer, button, [button] { click(button); });
    }

    bool connect()
    {
        click(form->CheckBtn);
        return form->DeviceReady;
    }
    bool connectAndStart()
    {
        if (!connect())
            return false;
        click(form->ButtonStart);
        return form->Timer1->isActive();
    }

    // Which control-enable set is on, by name, or the raw states if none.
    QString controlSet() const
    {
        const TFormMain &f = *form;
        const QList<QWidget *> eleven{
            f.ComboCOM,          f.CheckBtn,           f.CheckBox1,          f.ButtonStart,
            f.ButtonReadSetting, f.ButtonWriteSetting, f.ButtonShiftON,      f.ButtonShiftOFF,
            f.ButtonPeakHoldON,  f.ButtonPeakHoldOFF,  f.ButtonPeakHoldReset};
        QString bits;
        for (QWidget *w : eleven)
            bits += w->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        if (bits == "11100000000")
            return "idle";
        if (bits == "00011111111")
            return "connected";
        if (bits == "00010011111")
            return "measuring";
        if (bits == "00000000000")
            return "busy";
        return bits;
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
