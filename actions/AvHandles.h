#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

// Owners of the FFmpeg handles the clip and timelapse writers hold, so that a failure
// half-way through a set-up frees everything it made.
struct CAvCodecContextFree {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct CAvFrameFree {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct CAvPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CSwsContextFree {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};

struct CAvBsfFree {
    void operator()(AVBSFContext* p) const { av_bsf_free(&p); }
};

using AvBsfPtr = std::unique_ptr<AVBSFContext, CAvBsfFree>;
using AvCodecContextPtr = std::unique_ptr<AVCodecContext, CAvCodecContextFree>;
using AvFramePtr = std::unique_ptr<AVFrame, CAvFrameFree>;
using AvPacketPtr = std::unique_ptr<AVPacket, CAvPacketFree>;
using SwsContextPtr = std::unique_ptr<SwsContext, CSwsContextFree>;

// The text of an FFmpeg error code.
inline std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}
