/* Loads a .gau with the Windows loader and finds both of its exports by ordinal.
   Usage: loadgau FILE.gau. Exit status 0 only if the module loads and both resolve. */
#include <windows.h>

#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: loadgau FILE.gau\n");
        return 2;
    }
    HMODULE module = LoadLibraryA(argv[1]);
    if (!module) {
        fprintf(stderr, "%s: LoadLibrary failed (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    FARPROC import_table = GetProcAddress(module, MAKEINTRESOURCEA(1));
    FARPROC linkage = GetProcAddress(module, MAKEINTRESOURCEA(2));
    printf("%s: loaded at %p, ordinal 1 (ImportTable) at %p, ordinal 2 (Linkage) at %p\n", argv[1],
           (void*)module, (void*)import_table, (void*)linkage);
    int ok = import_table != NULL && linkage != NULL;
    FreeLibrary(module);
    return ok ? 0 : 1;
}
