#pragma once
// What the shared library exports: the API's declarations carry
// QBXFLASH_API; everything else in it is built hidden.
#define QBXFLASH_API __attribute__((visibility("default")))
