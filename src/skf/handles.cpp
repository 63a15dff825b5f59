// How each handle owner closes its handle: through SKF(), so that the close leaves its trace line where one is due.
#include "skf/handles.h"

#include "skf/skf_call.h"

namespace skf {

void DisconnectDevice::close(HANDLE h)
{
    SKF(SKF_DisConnectDev)(h);
}

void CloseApplication::close(HANDLE h)
{
    SKF(SKF_CloseApplication).quiet(h);
}

void CloseKey::close(HANDLE h)
{
    SKF(SKF_CloseHandle)(h);
}

} // namespace skf
