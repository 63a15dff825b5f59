// DriverUtils::isChineseLocale(): the prompt language of the default locale file.
#include "host/driver_utils.h"
#include "host/paths.h"
#include "host/prompt_language.h"

// Read afresh at each prompt: a change of the locale file takes effect at the
// next one.
bool DriverUtils::isChineseLocale()
{
    return promptLanguage(QLatin1String(paths::kLocaleFile)).chinese;
}
