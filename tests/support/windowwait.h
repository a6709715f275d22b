#pragma once

// How long a test waits for its window to be shown and activated by the window manager: far
// more than it ever takes, so that a loaded machine (the sanitized suite running beside other
// builds) is not taken for a window that never comes.
inline constexpr int kWindowWaitMs = 30000;
