// The CPython entry point of the `vantrel` extension module.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

PyMethodDef kMethods[] = {
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot kSlots[] = {
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "vantrel",
    "Compresses machine output for language-model contexts and restores it.",
    0,
    kMethods,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_vantrel(void) { return PyModuleDef_Init(&kModule); }
