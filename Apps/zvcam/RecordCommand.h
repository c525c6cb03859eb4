#pragma once
// zvcam record FILE.avi|FILE.raw -n N [--resend PERCENT,TIMEOUT_MS|off] [--device SERIAL|IP|INDEX] [--json]
//              [--timeout MS]
// Connects with control access, grabs N frames and hands each to the library's recording (Motion-JPEG AVI or raw
// stream with its header, chosen by the extension), then reads the file back and reports the frames it holds.
// Returns the process exit status (CameraSession.h; 130 after Ctrl-C).
int runRecordCommand(int argc, char** argv);
