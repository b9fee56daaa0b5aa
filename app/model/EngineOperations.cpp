/*
 * Builds the engine configuration from the model state, and puts the core's OffloadEngine behind
 * the EngineOperations interface. CoreEngine forwards each call unchanged to the one OffloadEngine
 * it owns. factory() returns a function that makes a new shared CoreEngine from an EngineSpec.
 */
#include "model/EngineOperations.h"

namespace keldwick {

EngineConfiguration engineConfiguration(const ModelState& state) {
    EngineConfiguration configuration = state.engineBase;
    // Only homeFolder is replaced; every other field stays as engineBase holds it.
    configuration.homeFolder = state.home;
    return configuration;
}

CoreEngine::CoreEngine(const EngineSpec& spec)
    : engine_(spec.journal, spec.drive, spec.locator, std::make_shared<ProcessOpenFileChecker>(), spec.rules,
              std::make_shared<NoFaults>(), spec.icons ? spec.icons : std::make_shared<NoIconPlacing>(),
              spec.configuration) {}

RunSummary CoreEngine::run(const OffloadPlan& plan, bool dryRun, const Cancel& cancel, const Progress& progress) {
    return engine_.run(plan, dryRun, cancel, progress);
}

OffloadRecord CoreEngine::restore(int64_t recordID, const Cancel& cancel, const Progress& progress) {
    return engine_.restore(recordID, cancel, progress);
}

OffloadRecord CoreEngine::restoreAsCopy(int64_t recordID, const Cancel& cancel, const Progress& progress) {
    return engine_.restoreAsCopy(recordID, cancel, progress);
}

RunSummary CoreEngine::restoreAll(const Cancel& cancel, const Progress& progress) {
    return engine_.restoreAll(cancel, progress);
}

void CoreEngine::discardDriveCopy(int64_t recordID) { engine_.discardDriveCopy(recordID); }

std::vector<RecoveryResult> CoreEngine::recover() { return engine_.recover(); }

EngineFactory CoreEngine::factory() {
    return [](const EngineSpec& spec) { return std::make_shared<CoreEngine>(spec); };
}

}  // namespace keldwick
