// Control of the stand-in's registry, for tests only.
#pragma once

extern "C" {
// Removes every key and value (open key handles stay valid and see an empty
// key that is recreated on the next write through them).
void ZqSimRegistryClear(void);
// Key handles opened and not yet closed.
int ZqSimRegistryOpenKeys(void);
}
