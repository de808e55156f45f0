// A whole station in a simulated root beside the simulators a test picks: the root laid
// out at a time scale, the bank and settings files the station starts with, each
// simulator started and waited for at its port, the station program itself, and a stop
// that says how the station ended and what it wrote when that was not cleanly.
#pragma once
#include "support/process.h"
#include "support/setupfile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

class StationRig {
public:
    SimRoot root;

    // `timeScale` shortens the station's own waits (see SimRoot::setTimeScale); without
    // one the station keeps its own pace.
    explicit StationRig(std::optional<double> timeScale = kQuickTimeScale)
    {
        if (root.laidOut() && timeScale)
            root.setTimeScale(*timeScale);
    }
    StationRig(const StationRig&) = delete;
    StationRig& operator=(const StationRig&) = delete;

    // The memory bank file `number` the station finds at its start.
    void bank(const std::string& text, int number = 1) const
    {
        writeFile(root.at("/opt/set/antenna_b" + std::to_string(number) + ".txt"), text);
    }

    // Changes one line of the default settings (before start()); with no change the
    // station starts without a settings file and writes its defaults itself.
    void setting(const std::string& line, const std::string& to)
    {
        const std::size_t at = settings_.find(line);
        EXPECT_NE(at, std::string::npos) << line;
        if (at != std::string::npos)
            settings_.replace(at, line.size(), to);
        ownSettings_ = true;
    }
    // The settings file start() writes (the defaults with the changes), "" for none.
    std::string settings() const { return ownSettings_ ? settings_ : ""; }

    // Starts `hfamp-sim NAME` in the root with `args` and waits until its port (where the
    // device has one) and its control socket are there. Its output goes to log(NAME),
    // which a simulator started again adds to.
    ::testing::AssertionResult sim(const std::string& name, const std::vector<std::string>& args = {})
    {
        if (!root.laidOut())
            return ::testing::AssertionFailure() << "the simulated root was not laid out";
        std::unique_ptr<SimProcess>& p = sims_[name];
        if (!p)
            p = std::make_unique<SimProcess>();
        p->start(name, root.path(), args, log(name), OutMode::Append);
        if (p->pid() <= 0)
            return ::testing::AssertionFailure() << "hfamp-sim " << name << " did not start";
        const std::string port = portOf(name);
        const bool ready = port.empty() ? waitFor([&] { return fileExists(root.at("/var/run/" + name + ".sock")); }, 5000)
                                        : p->ready(port, 5000);
        if (!ready)
            return ::testing::AssertionFailure() << "hfamp-sim " << name << " is not ready\n" << readFile(log(name));
        return ::testing::AssertionSuccess();
    }
    // A simulator started by sim() (one that is not there is a fault of the test).
    SimProcess& simulator(const std::string& name)
    {
        std::unique_ptr<SimProcess>& p = sims_[name];
        EXPECT_TRUE(p) << "no simulator " << name << " was started";
        if (!p)
            p = std::make_unique<SimProcess>();
        return *p;
    }
    std::string log(const std::string& name) const { return root.at("/var/log/" + name + ".log"); }

    // A control command to a running simulator, its answer added to /var/log/send.log;
    // its wait status (0 when it was taken).
    int send(const std::string& name, const std::string& cmd)
    {
        return simulator(name).send(cmd, root.at("/var/log/send.log"), OutMode::Append);
    }
    // The same, for its answer ("" when the command failed).
    std::string ask(const std::string& name, const std::string& cmd)
    {
        const std::string out = root.at("/var/log/answer.txt");
        return simulator(name).send(cmd, out, OutMode::Truncate) == 0 ? readFile(out) : "";
    }

    // A front-panel button pressed through `hfamp-sim press` (the panel simulator runs);
    // its wait status.
    int press(const std::string& key, bool longPress = false) const
    {
        std::vector<std::string> args{simProgram(), "press", root.path(), key};
        if (longPress)
            args.push_back("--long");
        return runTo(args, root.at("/var/log/send.log"), OutMode::Append);
    }
    // The buttons of a `hfamp-sim press` script, pressed in their order.
    int pressScript(const std::string& script) const
    {
        const std::string file = root.at("/var/log/keys.txt");
        writeFile(file, script);
        return runTo({simProgram(), "press", root.path(), "--script", file}, root.at("/var/log/send.log"),
                     OutMode::Append);
    }

    // The commands the station sent to the amplifier simulator, oldest first (its log
    // holds them when it was started with "--log cmds" or "--log all", or told "log all").
    std::vector<std::string> ampSent() const { return ampCommandsSent(readFile(log("amp"))); }
    // Whether `cmd` is among them from the `mark`-th on.
    bool ampSentSince(std::size_t mark, const std::string& cmd) const
    {
        const std::vector<std::string> all = ampSent();
        return all.size() > mark && std::find(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end(), cmd) != all.end();
    }

    // Writes the settings file (when any setting was changed) and starts the station, or
    // the program `command` names (see StationProcess).
    ::testing::AssertionResult start(const std::vector<std::string>& command = {})
    {
        if (!root.laidOut())
            return ::testing::AssertionFailure() << "the simulated root was not laid out";
        if (ownSettings_)
            writeFile(root.at("/opt/set/setup.txt"), settings_);
        station_ = std::make_unique<StationProcess>(root.path(), command);
        if (!station_->started())
            return ::testing::AssertionFailure() << "the station did not start";
        return ::testing::AssertionSuccess();
    }
    // Whether start() has started the station.
    bool started() const { return station_ != nullptr; }
    // The running station (after start()).
    StationProcess& station() { return *station_; }
    // What the station wrote to its standard error so far.
    std::string err() const { return station_ ? station_->stderrText() : ""; }
    // Waits until the station's standard error holds `text`.
    ::testing::AssertionResult says(const std::string& text, int ms = 40000)
    {
        if (!station_)
            return ::testing::AssertionFailure() << "no station was started";
        if (!station_->waitFor(text, ms))
            return ::testing::AssertionFailure() << "the station did not say \"" << text << "\"\n" << err();
        return ::testing::AssertionSuccess();
    }

    // The loopback port the station's text-line port `name` ("ampctl", "rigctl") says it
    // listens on, once its whole line is there; 0 when it says none within `ms`.
    int linePort(const std::string& name, int ms = 15000)
    {
        if (!station_)
            return 0;
        const std::regex said(name + ": listening on 127\\.0\\.0\\.1:(\\d+)\n");
        std::smatch m;
        std::string text;
        if (!waitFor([&] { return std::regex_search(text = err(), m, said); }, ms, 20))
            return 0;
        return std::stoi(m[1]);
    }

    // Ends the station with SIGTERM: success when it ended within `ms` with status 0.
    ::testing::AssertionResult stop(int ms = 20000)
    {
        if (!station_)
            return ::testing::AssertionFailure() << "no station was started";
        station_->signal(SIGTERM);
        const int status = station_->waitExit(ms);
        if (status != 0)
            return ::testing::AssertionFailure() << "the station ended with " << status
                                                 << " (-1: not in time, or by a signal)\n" << err();
        return ::testing::AssertionSuccess();
    }

private:
    static std::string portOf(const std::string& name)
    {
        static const std::map<std::string, std::string> ports{
            {"amp", "/dev/ttyAMA0"},
            {"ft817", "/dev/ZARV817"},
            {"trx", "/dev/ZARVSER"},
            {"panel", "/dev/input/by-id/hfamp-sim-event-kbd"},
        };
        const auto it = ports.find(name);
        return it == ports.end() ? "" : it->second;
    }

    std::string settings_ = kDefaultFile;
    bool ownSettings_ = false;
    std::map<std::string, std::unique_ptr<SimProcess>> sims_;
    // Last, so that it goes first: the station ends before its peers vanish under it.
    std::unique_ptr<StationProcess> station_;
};
