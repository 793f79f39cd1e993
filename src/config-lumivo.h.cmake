// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Made by CMake from project(... VERSION): the one place the version is written.
#define LUMIVO_VERSION "@PROJECT_VERSION@"
// What the window title shows and the version service compares: major.minor.
#define LUMIVO_VERSION_SHORT "@PROJECT_VERSION_MAJOR@.@PROJECT_VERSION_MINOR@"
