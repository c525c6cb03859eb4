// AviWriter: writes AVI (RIFF) files with one video stream of pre-compressed frames (Motion-JPEG here).
// A fixed 2048-byte header area leads the file; frames are appended as "00db" chunks of the "movi" list while
// the index is collected in memory; closing appends "idx1", rewrites the header with the final counts and
// truncates the file to its new end. A file object is used by one thread at a time.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    AVI_MODE_WRITE = 0,
    AVI_MODE_READ = 1,
};

enum {
    AVI_ERR_NO_ERROR = 0,
    AVI_ERR_SIZELIM = 1,
    AVI_ERR_OPEN = 2,
    AVI_ERR_READ = 3,
    AVI_ERR_WRITE = 4,
    AVI_ERR_WRITE_INDEX = 5,
    AVI_ERR_CLOSE = 6,
    AVI_ERR_NOT_PERM = 7,
    AVI_ERR_NO_MEM = 8,
    AVI_ERR_NO_AVI = 9,
    AVI_ERR_NO_HDRL = 10,
    AVI_ERR_NO_MOVI = 11,
    AVI_ERR_NO_VIDS = 12,
    AVI_ERR_NO_IDX = 13,
    AVI_ERR_UNKNOWN = 14,
};

typedef struct {
    unsigned char tag[4];
    uint32_t flags;
    uint32_t offset;
    uint32_t length;
} avi_index_entry;

typedef struct {
    int32_t fd;
    int32_t mode;
    int64_t width;
    int64_t height;
    double fps;
    char compressor[4];
    int64_t video_frames;
    int64_t max_len;
    int64_t pos;
    int64_t n_idx;
    int64_t max_idx;
    avi_index_entry* idx;
    int64_t last_pos;
    int64_t last_len;
    bool must_use_index;
    int32_t error;
} avi_t;

#define AVI_HEADER_BYTES 2048
#define AVI_MAX_FILE_SIZE 0x7EFFF7FFLL

avi_t* AVI_open_output_file(const char* filename);
void AVI_set_video(avi_t* avi, int width, int height, double fps, const char* compressor);
int AVI_write_frame(avi_t* avi, const char* data, long bytes, int keyframe);
int64_t AVI_bytes_remain(const avi_t* avi);
int64_t AVI_bytes_written(const avi_t* avi);
int AVI_close(avi_t* avi);
const char* AVI_strerror(const avi_t* avi);
int32_t AVI_max_size(void);

#ifdef __cplusplus
}
#endif
