#pragma once
// README's demo flow against the simulator, as a user does it: pick the
// profile "Monitor", pick the simulator's port, press "Open"; the console
// polls until the Main page shows the inverter's serial number and first DC
// input, then the test closes the port (after 20 s at the latest, so a fault
// cannot hang the test).

#include "support/simdevice.h"
#include "support/useractions.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "platform/inifile.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <optional>

// The demo's bench: the simulator's single-phase inverter at ID 1, 9600
// baud, on a pseudo-terminal that the port box offers, and a program folder
// ($PVCONSOLE_HOME) copied from the shipped data that knows that inverter.
class DemoBench {
public:
    DemoBench()
    {
        sim.addDevice(SimDevice("inverter-1p.txt", 1, 9600));
        pty = sim.openPty(QString(), &error);
        if (pty.isEmpty())
            return;
        sim.start();
        home = m_tmp.path() + "/home";
        if (QProcess::execute("cp", {"-R", QStringLiteral(PVCONSOLE_SOURCE_DIR "/data"), home}) != 0
            || !pv::IniFile(home + "/profile/PreviousSet.ZKR").writeString("InvExist", "ID1", "1")) {
            error = "the program folder could not be made";
            return;
        }
        m_home.emplace("PVCONSOLE_HOME", home);
        m_ports.emplace("PVCONSOLE_EXTRA_PORTS", pty);
    }
    ~DemoBench() { sim.stop(); }
    bool ready() const { return m_ports.has_value(); }

    pvsim::Simulator sim;
    QString pty;
    QString home;
    QString error;

private:
    QTemporaryDir m_tmp;
    std::optional<linktest::ScopedEnv> m_home, m_ports;
};

// The profile "Monitor" and the simulator's port picked; false (with a
// failure added) when either was not offered.
inline bool PickMonitorAndPort(pv::TForm_Main &w, const QString &pty)
{
    const int monitor = w.Combo_SelectMode->findText("Monitor");
    if (monitor < 0) {
        ADD_FAILURE() << "the profile Monitor is offered";
        return false;
    }
    usertest::Choose(w.Combo_SelectMode, monitor);
    w.Combo_COMEnter();
    const int port = w.Combo_COM->findData(pty);
    if (port < 0) {
        ADD_FAILURE() << "the simulator's port is offered";
        return false;
    }
    w.Combo_COM->setCurrentIndex(port);
    return true;
}

// The milliseconds until the port closed; -1 when the profile or the port
// was not offered.
inline qint64 PollMonitorPage(pv::TForm_Main &w, const QString &pty)
{
    if (!PickMonitorAndPort(w, pty))
        return -1;

    QTimer watch;
    QElapsedTimer since;
    since.start();
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if ((pv::vcl::caption(w.Label_Vdc1) != "??" && pv::vcl::caption(w.Label_KorvoSN) != "??")
            || since.elapsed() > 20000)
            w.ClosePort->click();
    });
    watch.start(50);
    w.OpenPort->click();
    return since.elapsed();
}
