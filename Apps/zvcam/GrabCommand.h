#pragma once
// zvcam grab [-n N] [--save DIR [--format bmp|jpeg|png|tiff|raw]] [--resend PERCENT,TIMEOUT_MS|off]
//            [--device SERIAL|IP|INDEX] [--json] [--timeout MS]
// Connects with control access, grabs N frames through ZV_GetFrame / ZV_FreeFrame, saves each through the
// library's image saving when asked, shows progress on standard error and a summary on standard output.
// Returns the process exit status (CameraSession.h; 130 after Ctrl-C).
int runGrabCommand(int argc, char** argv);
