// The deterministic sample that gravix-labdb writes into a lab database:
// how each id, status, device and plain value is formed. Tests predict the
// contents from the rules printed by "gravix-labdb create --help", which
// describes exactly these functions. Pure functions, safe from any thread.
#pragma once

#include <string>

namespace gravix::labdb {

// Experiment i (1-based): "XP" and i in at least four digits (XP0001).
std::string ExperimentId(long long i);
// "done" when i mod 3 = 1, "running" when i mod 3 = 2, "planned" when i mod 3 = 0.
std::string ExperimentStatus(long long i);
// "Assay i".
std::string ExperimentTitle(long long i);
// "Plate assay of <id>: operator's notes"; experiment 2 has none (NULL).
bool ExperimentHasSummary(long long i);
std::string ExperimentSummary(long long i);
// Cycles through "O'Brien", "Lindqvist", "Okafor", "Duarte".
std::string ExperimentOperator(long long i);
// "2026-MM-DD": MM = ((i-1) div 28) mod 12 + 1, DD = (i-1) mod 28 + 1.
std::string ExperimentStartDate(long long i);
// The plain password of an experiment (at least 32 characters):
// "Experiment <id> password, keep it safe".
std::string ExperimentPassword(const std::string& experimentId);

// Measurement j (1-based) of `experiments` experiments belongs to experiment
// ((j-1) mod experiments) + 1 and is that experiment's measurement number
// k = (j-1) div experiments (0-based).
long long MeasurementExperiment(long long j, long long experiments);
long long MeasurementIndex(long long j, long long experiments);
// "DEV1", "DEV1", "DEV2", "DEV2", "DEV3", "DEV3", then again, by k.
std::string MeasurementDevice(long long k);
// "P" for even k, "S" for odd k.
std::string MeasurementSide(long long k);
// Well "A1".."H12" by k: row letter A + (k div 12) mod 8, column k mod 12 + 1.
std::string MeasurementWell(long long k);
// The plain wellmeasure: v div 1000 "." v mod 1000 in three digits, with
// v = (j * 7919) mod 100000 (j = 1 gives "7.919").
std::string MeasurementValue(long long j);

}  // namespace gravix::labdb
