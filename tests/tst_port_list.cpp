// The COM list's tooltips: which device each number maps to and whether it is
// there, read again each time the list opens; for a USB adapter also its
// maker, model and /dev/serial/by-id name, from a sysfs and udev tree the
// test builds around a pty. Under the C locale, and as tst_port_list_ja
// under ja_JP.UTF-8, where the tooltips are Japanese and the items are not.
#include "port_info.h"
#include "port_map.h"
#include "test_language.h"
#include "window_fixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>

class TestPortList : public QObject
{
    Q_OBJECT
private slots:
    void init() { f = std::make_unique<WindowFixture>(); }
    void cleanup();

    void itemTooltips_data();
    void itemTooltips();
    void refreshedEachTimeTheListOpens();
    void usbAdapter();

private:
    QString itemTip(int com) const
    {
        return f->form->ComboCOM->itemData(com - 1, Qt::ToolTipRole).toString();
    }
    void openList();

    std::unique_ptr<WindowFixture> f;
};

void TestPortList::cleanup()
{
    f.reset();
    QFile::remove(Kvt3PortMap::linkDirectory() + "/COM4");
}

void TestPortList::openList()
{
    f->form->ComboCOM->showPopup();
    QVERIFY(QTest::qWaitFor([&] { return f->form->ComboCOM->view()->isVisible(); }, 30'000));
    f->form->ComboCOM->hidePopup();
}

void TestPortList::itemTooltips_data()
{
    QTest::addColumn<int>("com");
    QTest::addColumn<QString>("expected"); // @pty: the scripted unit's pty, @links: link folder
    QTest::addColumn<QString>("japanese");
    QTest::newRow("link to a pty") << 3 << "COM3 is @pty through the link @links/COM3: present"
                                   << "COM3 はリンク @links/COM3 経由で @pty です: 存在します";
    QTest::newRow("link to a present device")
        << 4 << "COM4 is /dev/null through the link @links/COM4: present"
        << "COM4 はリンク @links/COM4 経由で /dev/null です: 存在します";
    QTest::newRow("missing device") << 5 << "COM5 is /dev/ttyUSB0: not present"
                                    << "COM5 は /dev/ttyUSB0 です: 存在しません";
}

void TestPortList::itemTooltips()
{
    QFETCH(int, com);
    QFETCH(QString, expected);
    QFETCH(QString, japanese);
    if (com == 5 && QFileInfo::exists("/dev/ttyUSB0"))
        QSKIP("this machine has a /dev/ttyUSB0");
    QVERIFY(f->unit->isReady());
    const QString links = Kvt3PortMap::linkDirectory();
    QVERIFY(QFile::link("/dev/null", links + "/COM4"));
    QComboBox *list = f->form->ComboCOM;
    QCOMPARE(itemTip(com), QString()); // nothing until the list opens

    openList();
    expected = TestLanguage::pick(expected, japanese);
    expected.replace("@pty", f->unit->link().slavePath()).replace("@links", links);
    QCOMPARE(itemTip(com), expected);
    // Texts, order and selection as before.
    QCOMPARE(list->count(), 20);
    for (int i = 0; i < list->count(); ++i)
        QCOMPARE(list->itemText(i), QStringLiteral("COM%1").arg(i + 1));
    QCOMPARE(list->currentIndex(), 2);
    QCOMPARE(list->currentText(), QStringLiteral("COM3"));
    QVERIFY(f->unit->received().isEmpty());
}

void TestPortList::refreshedEachTimeTheListOpens()
{
    QVERIFY(f->unit->isReady());
    if (QFileInfo::exists("/dev/ttyS2"))
        QSKIP("this machine has a /dev/ttyS2");
    const QString present = TestLanguage::pick(": present", ": 存在します");
    openList();
    QVERIFY2(itemTip(3).endsWith(present), qPrintable(itemTip(3)));
    // Unplugged: without its link COM3 is the fixed table's /dev/ttyS2.
    QVERIFY(QFile::remove(f->unit->linkPath()));
    openList();
    QCOMPARE(itemTip(3),
             TestLanguage::pick("COM3 is /dev/ttyS2: not present",
                                "COM3 は /dev/ttyS2 です: 存在しません"));
    QVERIFY(QFile::link(f->unit->link().slavePath(), f->unit->linkPath()));
    openList();
    QVERIFY2(itemTip(3).endsWith(present), qPrintable(itemTip(3)));
    QCOMPARE(f->form->ComboCOM->currentIndex(), 2);
}

// A tree as sysfs and udev lay it out for an FTDI adapter on ttyUSB0, with
// the pty's device number, so that the pty passes for the adapter.
void TestPortList::usbAdapter()
{
    QVERIFY(f->unit->isReady());
    const QString pty = f->unit->link().slavePath();
    struct stat node
    {
    };
    QVERIFY(::stat(QFile::encodeName(pty).constData(), &node) == 0);
    const QString number
        = QStringLiteral("%1:%2").arg(major(node.st_rdev)).arg(minor(node.st_rdev));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Kvt3PortInfo::Roots roots{dir.filePath("sys"), dir.filePath("udev"), dir.filePath("by-id")};
    const QString usb = roots.sys + "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    const QString port = usb + "/1-2:1.0/ttyUSB0";
    const QString driver = roots.sys + "/bus/usb-serial/drivers/ftdi_sio";
    for (const QString &path :
         {port + "/tty/ttyUSB0", driver, roots.sys + "/dev/char", roots.udevData, roots.byId})
        QVERIFY(QDir().mkpath(path));
    const auto write = [](const QString &path, const QByteArray &text) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    QVERIFY(write(usb + "/idVendor", "0403\n"));
    QVERIFY(write(usb + "/idProduct", "6001\n"));
    QVERIFY(write(usb + "/manufacturer", "FTDI\n"));
    QVERIFY(write(usb + "/product", "FT232R USB UART\n"));
    QVERIFY(write(port + "/latency_timer", "1\n"));
    QVERIFY(QFile::link(driver, port + "/driver"));
    QVERIFY(QFile::link(port, port + "/tty/ttyUSB0/device"));
    QVERIFY(QFile::link(port + "/tty/ttyUSB0", roots.sys + "/dev/char/" + number));
    QVERIFY(write(roots.udevData + "/c" + number,
                  "I:1234\nE:ID_BUS=usb\nE:ID_VENDOR=FTDI\nE:ID_MODEL_FROM_DATABASE=FT232 "
                  "Serial (UART) IC\nE:ID_VENDOR_FROM_DATABASE=Future Technology Devices "
                  "International, Ltd\n"));
    const QString byId = roots.byId + "/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0";
    QVERIFY(QFile::link(pty, byId));

    const Kvt3PortInfo::DeviceInfo info = Kvt3PortInfo::describe(pty, roots);
    QVERIFY(info.usb);
    QCOMPARE(info.driver, QString("ftdi_sio"));
    QCOMPARE(info.maker, QString("Future Technology Devices International, Ltd"));
    QCOMPARE(info.model, QString("FT232 Serial (UART) IC"));
    QCOMPARE(info.usbId, QString("0403:6001"));
    QCOMPARE(info.byId, byId);
    QCOMPARE(Kvt3PortInfo::latencyTimerMs(info), 1);

    // Without udev's database, the adapter's own words.
    QVERIFY(QFile::remove(roots.udevData + "/c" + number));
    const Kvt3PortInfo::DeviceInfo bare = Kvt3PortInfo::describe(pty, roots);
    QCOMPARE(bare.maker, QString("FTDI"));
    QCOMPARE(bare.model, QString("FT232R USB UART"));

    QCOMPARE(
        Kvt3PortInfo::portSummary(3, roots),
        TestLanguage::pick("COM3 is %1 through the link %2: present\n"
                           "USB adapter: FTDI FT232R USB UART (0403:6001), driver ftdi_sio\n%3",
                           "COM3 はリンク %2 経由で %1 です: 存在します\n"
                           "USB アダプタ: FTDI FT232R USB UART (0403:6001)、ドライバ ftdi_sio\n%3")
            .arg(pty, f->unit->linkPath(), byId));
    // A pty as it is: no adapter, no by-id name.
    const Kvt3PortInfo::DeviceInfo plain = Kvt3PortInfo::describe(pty);
    QVERIFY(!plain.usb);
    QCOMPARE(plain.driver, QString());
    QCOMPARE(Kvt3PortInfo::latencyTimerMs(plain), -1);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TestLanguage::install();
    TestPortList test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_port_list.moc"
