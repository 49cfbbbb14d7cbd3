#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

// Owners of FFmpeg's handles: each is released by its own free function, so a failure
// half-way through opening a stream leaks nothing.
struct CInputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CCodecContextFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct CFrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct CPacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct CScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct CBitstreamFilterFreer {
    void operator()(AVBSFContext* context) const { av_bsf_free(&context); }
};
struct CCodecParametersFreer {
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};
struct CDictionaryFreer {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

using CInputPtr = std::unique_ptr<AVFormatContext, CInputCloser>;
using CCodecContextPtr = std::unique_ptr<AVCodecContext, CCodecContextFreer>;
using CFramePtr = std::unique_ptr<AVFrame, CFrameFreer>;
using CPacketPtr = std::unique_ptr<AVPacket, CPacketFreer>;
using CScalerPtr = std::unique_ptr<SwsContext, CScalerFreer>;
using CBitstreamFilterPtr = std::unique_ptr<AVBSFContext, CBitstreamFilterFreer>;
using CCodecParametersPtr = std::unique_ptr<AVCodecParameters, CCodecParametersFreer>;
using CDictionaryPtr = std::unique_ptr<AVDictionary, CDictionaryFreer>;

// FFmpeg's own log goes nowhere: the core prints nothing by itself, and FFmpeg's messages
// may quote a URL with its credentials. Failures reach the user through the diagnostics.
void SilenceFfmpegLog();

// FFmpeg's text for an error code.
std::string FfmpegErrorText(int error);
