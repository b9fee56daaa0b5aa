// How long the files window takes to open, and its moved list to follow a refresh, over
// 10,000 and 100,000 records (KELDWICK_FILES_RECORDS sets one other count). Opening: the
// window is made, shown and drawn. A refresh: a new list of records in which one record
// changed phase (read on a worker thread, as the program reads it) is listed and
// filtered, the table follows it, the selection kept by id is applied again, the bars are
// recomputed, and the view draws itself; the part before drawing is printed apart. Runs under Qt's
// offscreen platform, one discarded run, then the median and worst of 21 refreshes and of
// 7 openings, three times over; a median printed is the median of the three, a worst the
// worst run of all three. The goals:
// opening within 25 ms and no refresh over 20 ms at 100,000 records. There is no peer:
// the figures are the window's own.

#include <QApplication>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "files/FilesHost.h"
#include "files/FilesWindow.h"
#include "files/MovedFilesView.h"

using namespace keldwick;

namespace {

constexpr int kRuns = 21;

class StillHost final : public FilesHost {
public:
    ModelState model;
    const ModelState& state() const override { return model; }
    DriveStatus driveStatus(const OffloadRecord&) const override { return {"Archive", true}; }
    Date now() const override { return Date{1'800'000'000}; }
    bool exists(const std::string&) const override { return true; }
    void refresh() override {}
    void readFreeSpace(std::function<void()> done) override { done(); }
    void clearFilesProblem() override {}
    void setFilesTab(FilesTab) override {}
    void restoreRecords(const std::vector<int64_t>&) override {}
    void restoreCopy(int64_t) override {}
    void keepOnComputer(const std::vector<OffloadRecord>&) override {}
    void restoreAll() override {}
    void deleteDriveCopy(const OffloadRecord&) override {}
    void moveToDrive(const std::vector<std::string>&) override {}
    void chooseFilesToMove() override {}
    void openPreview() override {}
    void cancel() override {}
    void open(const std::string&) override {}
    void showItems(const std::vector<std::string>&) override {}
    std::vector<DriveItem> listFolder(const std::string&) const override { return {}; }
    std::string appFolder(const std::string& root) const override { return root + "/Keldwick"; }
};

std::vector<OffloadRecord> records(int count, int changed) {
    std::vector<OffloadRecord> out;
    for (int i = 0; i < count; ++i) {
        OffloadRecord r;
        r.id = i + 1;
        r.originalPath = "/home/u/" + std::string(i % 2 ? "Downloads" : "Documents") + "/item " + std::to_string(i) +
                         (i % 3 ? ".pdf" : ".mov");
        r.driveID = "D";
        r.driveRelativePath = "Keldwick/item " + std::to_string(i);
        r.size = 1'000'000 + i * 7919;
        r.isDirectory = i % 10 == 0;
        r.phase = i % 50 == 0 ? Phase::linkMissing : Phase::offloaded;
        if (i == changed) r.phase = Phase::restoreCopying;
        r.createdAt = r.updatedAt = Date{1'700'000'000.0 + i};
        out.push_back(r);
    }
    return out;
}

// The records made on a worker thread, as the program reads them: their memory is the
// worker's, not the main thread's, and their ids and digests are made there.
RecordList readOnAWorker(int count, int changed) {
    return std::async(std::launch::async, [=] { return RecordList(records(count, changed)); }).get();
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct Figures {
    double median = 0, worst = 0;
};

Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

// Wall time, and the main thread's own CPU time: on a shared machine the first also counts
// other processes' turns.
struct Stopwatch {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = threadMilliseconds();
    static double threadMilliseconds() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    }
    double wallSince() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    }
    double cpuSince() const { return threadMilliseconds() - cpu; }
};

struct Measured {
    Figures open, openCpu, refresh, refreshCpu;
    Figures follow;  // the part of a refresh before drawing: the table following the new list
    int rows = 0;
};

Measured measureOnce(int count) {
    StillHost host;
    host.model.home = "/home/u";
    // The records' drive is the chosen one, plugged in, as driveStatus says.
    host.model.settings.drive = Drive{"D", "Archive"};
    host.model.driveRoot = "/media/u/Archive";
    host.model.records = readOnAWorker(count, -1);

    std::vector<double> opened, openedCpu;
    for (int run = 0; run <= 7; ++run) {
        const Stopwatch start;
        FilesWindow window(host);
        window.show();
        QApplication::processEvents();
        window.repaint();
        if (run > 0) opened.push_back(start.wallSince()), openedCpu.push_back(start.cpuSince());
    }
    const Figures open = figures(opened), openCpu = figures(openedCpu);

    MovedFilesView view(host);
    view.resize(900, 480);
    view.show();
    view.setSelection({3, 5, 7, 11});
    QApplication::processEvents();

    // Each run is a refresh with a new list in which one record changed phase (and the
    // one changed before is back at rest): their rows move, the others stay.
    std::vector<double> refreshed, refreshedCpu, following;
    for (int run = 0; run <= kRuns; ++run) {
        host.model.records = readOnAWorker(count, run);
        const Stopwatch start;
        view.update();
        const double followed = start.wallSince();
        view.repaint();
        if (run > 0) {
            refreshed.push_back(start.wallSince()), refreshedCpu.push_back(start.cpuSince());
            following.push_back(followed);
        }
    }
    return {open, openCpu, figures(refreshed), figures(refreshedCpu), figures(following), view.model()->rowCount()};
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double worstOf(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

// The figures at `count` records: each median the median of three measurements' medians,
// each worst the slowest single run of all three (a goal on the worst is a goal on every run).
Measured measure(int count) {
    std::vector<Measured> runs;
    for (int i = 0; i < 3; ++i) runs.push_back(measureOnce(count));
    const auto over = [&](auto figure, auto summary) {
        std::vector<double> values;
        for (const auto& run : runs) values.push_back(figure(run));
        return summary(values);
    };
    const auto median = [&](auto figure) { return over(figure, medianOf); };
    const auto worst = [&](auto figure) { return over(figure, worstOf); };
    Measured m;
    m.rows = runs.front().rows;
    m.open = {median([](auto& r) { return r.open.median; }), worst([](auto& r) { return r.open.worst; })};
    m.openCpu = {median([](auto& r) { return r.openCpu.median; }), 0};
    m.refresh = {median([](auto& r) { return r.refresh.median; }), worst([](auto& r) { return r.refresh.worst; })};
    m.refreshCpu = {median([](auto& r) { return r.refreshCpu.median; }), 0};
    m.follow = {median([](auto& r) { return r.follow.median; }), worst([](auto& r) { return r.follow.worst; })};
    std::printf("files window, %d records, %d rows listed (medians: of 3 measurements; worsts: of all their runs):\n",
                count, m.rows);
    std::printf("  opening median %.2f ms, worst %.2f ms; main thread ran median %.2f ms (goal 25 ms: %s)\n",
                m.open.median, m.open.worst, m.openCpu.median, m.open.median <= 25 ? "within" : "OVER");
    std::printf("  refresh median %.2f ms, worst %.2f ms; main thread ran median %.2f ms (goal 20 ms worst: %s)\n",
                m.refresh.median, m.refresh.worst, m.refreshCpu.median, m.refresh.worst <= 20 ? "within" : "OVER");
    std::printf("  of a refresh, following the new list before drawing: median %.2f ms, worst %.2f ms\n",
                m.follow.median, m.follow.worst);
    std::printf("  load average %s\n", loadAverage().c_str());
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (const char* wanted = std::getenv("KELDWICK_FILES_RECORDS")) {
        measure(std::max(1, std::atoi(wanted)));
        return 0;
    }
    measure(10'000);
    const Measured large = measure(100'000);
    std::printf("RESULT files-refresh-100k-worst %.2f ms\n", large.refresh.worst);
    std::printf("RESULT files-open-100k %.2f ms\n", large.open.median);
    return 0;
}
