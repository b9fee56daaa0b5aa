/*
 * Decides and words moves of items the user picked by hand. planChosenMove first asks
 * chosenMoveRefusal whether any move may start. It then sets aside paths whose record is already
 * offloaded, hands the rest to ManualMove::candidates with the home, standard and managed folders
 * kept in place, and adds an "already on" refusal for each path it set aside. The line builders
 * turn refusals, run failures and stop reasons into one line per item that stays, using a set so
 * that each path is told at most once. busyJournalRetry picks the items that failed only because
 * the journal was held, so that they can run again.
 */
#include "model/ChosenMove.h"

#include <limits>
#include <unordered_set>

#include "foundation/ItemName.h"
#include "model/StatusTexts.h"
#include "scanning/NeverTouch.h"

namespace keldwick {

std::string refusalText(const ManualMove::Refusal& refusal) {
    std::string reason = refusal.reason;
    // The reasons are English sentences: lowering an ASCII capital is enough.
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return "\u201C" + ItemName::display(refusal.path) + "\u201D stays on your computer: " + reason + ".";
}

std::string refusalsText(const std::vector<ManualMove::Refusal>& refusals) {
    if (refusals.empty()) return {};
    std::string text = refusalText(refusals.front());
    // others counts the refusals after the first; the first is always told in full by refusalText.
    const size_t others = refusals.size() - 1;
    if (others == 0) return text;
    if (others > 3) return text + " " + std::to_string(others) + " other items stay too.";
    auto quoted = [&](size_t i) { return "\u201C" + ItemName::display(refusals[i].path) + "\u201D"; };
    std::string names = quoted(1);
    // Example with others = 3: names starts as “A”; i = 2 adds ", “B”"; i = 3 is the last and adds
    // " and “C”", giving "“A”, “B” and “C” stay too."
    for (size_t i = 2; i <= others; ++i) names += (i == others ? " and " : ", ") + quoted(i);
    return text + " " + names + (others == 1 ? " stays too." : " stay too.");
}

std::optional<ChosenProblem> chosenMoveRefusal(const ModelState& state, WhenBusy whenBusy) {
    const std::string name = driveDisplayName(state);
    // With no drive ever chosen, there is none to plug in.
    if (!state.settings.drive) return ChosenProblem{"No drive chosen", "Choose a drive for Keldwick."};
    // This check must come before the plug-in case below, because a refused drive also leaves
    // driveRoot empty.
    if (state.settings.onboardingComplete && !state.driveRoot && !state.driveRefusals.empty()) {
        // Mounted but refused: saying to plug it in would send the user looking for it.
        return ChosenProblem{*refusedDriveHeadline(state), tellingRefusal(state.driveRefusals).explanation()};
    }
    // Unfinished setup lands here even when a drive is mounted.
    if (!state.settings.onboardingComplete || !state.driveRoot) {
        return ChosenProblem{"Plug in " + name, "Keldwick moves files to " + name + ", so it needs to be plugged in."};
    }
    // In test mode nothing is recorded, so a journal that can't be opened does not block the move.
    if (!canOffload(state) && !state.settings.dryRunMode) {
        return ChosenProblem{"Keldwick can't open its records",
                             "Quit Keldwick and open it again. Files on your drive are safe."};
    }
    if (state.activity != Activity::idle && whenBusy == WhenBusy::refuse) {
        return ChosenProblem{"Keldwick is busy", "Try again once it's done with what it's doing."};
    }
    return std::nullopt;
}

ChosenMovePlan planChosenMove(const ModelState& state, const std::vector<std::string>& paths,
                              bool driveIsNativeFormat, Date now, WhenBusy whenBusy) {
    // An empty list returns before the refusal checks, so it never reports a problem: report, plan
    // and firstProblem are all empty.
    if (paths.empty()) return {};
    if (auto refusal = chosenMoveRefusal(state, whenBusy)) return ChosenMovePlan{refusal, std::nullopt, std::nullopt};

    // Only exact path matches count here; each one is refused later rather than handed to
    // ManualMove.
    std::unordered_set<std::string> onDrive;
    // On any drive, the chosen one or an earlier one.
    for (const auto& record : state.records)
        if (record.phase == Phase::offloaded) onDrive.insert(record.originalPath);
    std::vector<std::string> toConsider;
    for (const auto& path : paths) {
        if (!onDrive.count(path)) toConsider.push_back(path);
    }

    // The home folder itself never moves: it would take everything in it to the drive.
    std::vector<std::string> keptInPlace{state.home};
    const std::vector<std::string> standard = NeverTouch::standardFolders(state.home);
    keptInPlace.insert(keptInPlace.end(), standard.begin(), standard.end());
    keptInPlace.insert(keptInPlace.end(), state.settings.managedFolders.begin(), state.settings.managedFolders.end());
    ManualMove::Result result = ManualMove::candidates(toConsider, state.home, keptInPlace, driveIsNativeFormat, now);
    const std::string name = driveDisplayName(state);
    // This walks paths in the order given, so the "already on" refusals follow the core's own
    // refusals, and a duplicated path is refused once for each time it appears.
    for (const auto& path : paths) {
        if (onDrive.count(path)) result.refusals.push_back({path, "It's already on " + name});
    }

    ChosenMovePlan plan;
    // firstProblem is set whenever anything was refused, even when other items will still move.
    if (!result.refusals.empty()) plan.firstProblem = refusalsText(result.refusals);
    plan.refusals = result.refusals;
    if (!result.candidates.empty()) {
        // The goal is set to the largest int64_t, so the run has no byte target that could end it
        // before every candidate is tried.
        plan.plan = OffloadPlan{std::move(result.candidates), std::numeric_limits<int64_t>::max()};
        return plan;
    }
    // No candidates and no refusals means ManualMove gave nothing back for the considered paths,
    // so nothing is reported and nothing runs.
    if (result.refusals.empty()) return {};
    std::string title = result.refusals.size() == 1
                            ? "Couldn't move \u201C" + ItemName::display(result.refusals.front().path) + "\u201D"
                            : "Couldn't move these files";
    // plan.firstProblem was surely set above, since refusals is not empty on this path.
    return ChosenMovePlan{ChosenProblem{std::move(title), *plan.firstProblem}, std::nullopt, std::nullopt,
                          std::move(result.refusals)};
}

RuleList chosenRules(const ModelState& state) {
    return NeverTouch::rulesForChosen(state.home, state.pins, pathsNeedingAttention(state), NeverTouch::systemFolders());
}

std::optional<std::string> chosenMoveMessage(const ChosenMovePlan& plan, const std::optional<RunSummary>& summary,
                                             const std::optional<std::string>& lastRun) {
    if (plan.firstProblem) return plan.firstProblem;
    if (summary) {
        if (summary->failures.empty()) return std::nullopt;
        return summary->failures.front().message;
    }
    return lastRun;
}

namespace {

// "“name” stays on your computer. " and the sentence, which ends with its period.
std::string stayLine(const std::string& path, std::string sentence) {
    // Adds a period unless the sentence already ends with one of . ! ?, so "Disk full" becomes
    // "Disk full." and "Stopped!" stays as it is.
    if (sentence.empty()) sentence = "It didn't move.";
    if (sentence.back() != '.' && sentence.back() != '!' && sentence.back() != '?') sentence += '.';
    return "\u201C" + ItemName::display(path) + "\u201D stays on your computer. " + sentence;
}

}  // namespace

std::vector<std::string> refusalLines(const std::vector<ManualMove::Refusal>& refusals) {
    std::vector<std::string> lines;
    for (const auto& refusal : refusals) lines.push_back(refusalText(refusal));
    return lines;
}

std::vector<std::string> problemLines(const std::vector<std::string>& paths, const ChosenProblem& problem) {
    std::vector<std::string> lines;
    std::unordered_set<std::string> told;
    for (const auto& path : paths)
        if (told.insert(path).second) lines.push_back(stayLine(path, problem.message));
    return lines;
}

std::vector<std::string> runLines(const OffloadPlan& plan, const std::optional<RunSummary>& summary,
                                  const std::optional<std::string>& lastRun,
                                  const std::function<bool(const RunFailure&)>& retried) {
    std::vector<std::string> lines;
    std::unordered_set<std::string> settled;  // moved, tried again, or told
    // Completed paths are settled first, so neither their failures nor their plan items produce a
    // line.
    if (summary) settled.insert(summary->completed.begin(), summary->completed.end());
    // A test run moves nothing, though it counts what it would have moved.
    if (summary && summary->dryRun) settled.clear();
    if (summary) {
        for (const auto& failure : summary->failures) {
            // A retried failure is marked settled without a line, which also keeps its plan item
            // from being told below.
            if (retried && retried(failure)) {
                settled.insert(failure.path);
            } else if (settled.insert(failure.path).second) {
                lines.push_back(stayLine(failure.path, failure.message));
            }
        }
    }
    // The shared reason for the plan items still unsettled, in this order: no summary, then test
    // run, then a stop reason, then cancel, then a generic sentence.
    std::string why;
    if (!summary) {
        why = lastRun.value_or("Keldwick couldn't start moving it.");
    } else if (summary->dryRun) {
        why = "Test mode is on, so Keldwick only noted what it would move.";
    } else if (summary->stoppedBecause) {
        why = *summary->stoppedBecause;
    } else if (summary->cancelled) {
        why = "The move was stopped.";
    } else {
        why = "It didn't move.";
    }
    // Items are told in plan order; an item that already failed keeps its own failure message
    // instead of this reason.
    for (const auto& item : plan.items)
        if (settled.insert(item.path).second) lines.push_back(stayLine(item.path, why));
    return lines;
}

Notice resumedMoveNotice(const std::vector<std::string>& lines) {
    std::string body = lines.empty() ? std::string() : lines.front();
    // Example: three lines give the first line plus " 2 other items stay too."; a single line is
    // told alone.
    if (lines.size() == 2) body += " 1 other item stays too.";
    if (lines.size() > 2) body += " " + std::to_string(lines.size() - 1) + " other items stay too.";
    return Notice{"Keldwick didn't move everything you asked it to", body, NoticeTarget::offloaded, "move-chosen"};
}

FilesProblemReport chosenProblemReport(const ChosenProblem& problem) {
    return FilesProblemReport{problem.message,
                              Notice{problem.title, problem.message, NoticeTarget::offloaded, "move-chosen"}};
}

Notice journalWaitNotice(const std::string& journalPath) {
    return Notice{"Your files are waiting to move",
                  "Another program has kept Keldwick's records (" + journalPath +
                      ") open for a minute, so the files you asked to move haven't moved yet. Quit the program "
                      "using that file, such as a backup, sync or database tool, and they'll move right away.",
                  NoticeTarget::menu, "journal-wait"};
}

bool failedOnABusyJournal(const RunFailure& failure) { return failure.journalHeld; }

std::optional<OffloadPlan> busyJournalRetry(const OffloadPlan& plan, const RunSummary& summary) {
    std::unordered_set<std::string> again;
    for (const auto& failure : summary.failures)
        if (failedOnABusyJournal(failure)) again.insert(failure.path);
    if (again.empty()) return std::nullopt;
    // The retry keeps the original goal and takes the busy-journal failures in plan order, not in
    // failure order.
    OffloadPlan retry{{}, plan.bytesNeeded};
    for (const auto& item : plan.items)
        if (again.count(item.path)) retry.items.push_back(item);
    return retry;
}

ChooseFilesTexts chooseFilesTexts(const std::string& driveName) {
    return ChooseFilesTexts{"Move to " + driveName, "Move",
                            "Choose files or folders to move to " + driveName +
                                ". Each stays in its folder as a shortcut."};
}

}  // namespace keldwick
