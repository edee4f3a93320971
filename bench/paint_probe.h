#pragma once

// Child-process side of the start-up benchmark. The runner starts its own
// program again as `guide_bench --paint-probe MODE`; the child builds the
// window, and prints when its first paint ended (CLOCK_MONOTONIC, in µs) so
// that the parent can measure from before its fork.
//   settings         the real TMainForm, as the settings program shows it
//   baseline         a bare QWidget with a QLabel showing the same photograph
//   settings-images  TMainForm, then times MakeImages on its seven highlights

int RunPaintProbe(int argc, char** argv, const char* mode);
