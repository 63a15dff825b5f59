// doctor's checks, one function each, by the file that holds them. Each
// returns its finding and notes in the survey what later checks need; the
// table in doctor.cpp runs them in order.
#pragma once

#include "findings.h"

namespace ukeyctl {
namespace doctor {

// unit_checks.cpp
Finding checkUnit(Survey &survey);
Finding checkBusPolicy(Survey &survey);
Finding checkJournal(Survey &survey);

// library_checks.cpp
Finding checkTokenLibrary(Survey &survey);
Finding checkEntryPoints(Survey &survey);
Finding checkLibraryProcess(Survey &survey);
Finding checkTokenDevices(Survey &survey);

// token_checks.cpp
Finding checkToken(Survey &survey);
Finding checkPresenceMarker(Survey &survey);
Finding checkFrameworkDatabase(Survey &survey);

// record_checks.cpp
Finding checkDataDirectory(Survey &survey);
Finding checkEnrolments(Survey &survey);
Finding checkPromptLanguage(Survey &survey);

} // namespace doctor
} // namespace ukeyctl
