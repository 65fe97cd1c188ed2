# Sources compiled alone rather than in their target's unity units (CLIPSMITH_UNITY): each
# shares names at file scope with another source of its target. The components' libraries
# are compiled file by file: each of their sources defines the same set of entry points
# (Open, Close, Process, GetParam, ...) for its own component.

clipsmith_compile_alone(aacdec codecs/aacdec/sbr/hf_avx2.cpp)
clipsmith_compile_alone(aacenc codecs/aacenc/filterbank.cpp)
clipsmith_compile_alone(amrnb codecs/amrnb/dtx.cpp)
clipsmith_compile_alone(app_shell app/shell/main_wnd.cpp)
clipsmith_compile_alone(asf containers/asf/asf_header.cpp)
clipsmith_compile_alone(bsac codecs/bsac/stereo_tools.cpp)
clipsmith_compile_alone(display display/codegen/encode.cpp display/codegen/nearest_convert.cpp
  display/codegen/nearest_fetch.cpp display/codegen/nearest_store.cpp
  display/convert/component_rows_avx2.cpp display/convert/quad.cpp
  display/convert/quad_kernels_avx2.cpp)
clipsmith_compile_alone(display_backends display/backends/lcd_backend.cpp
  display/backends/powervr_backend.cpp display/backends/window_controller_backend.cpp)
clipsmith_compile_alone(engine engine/clips/caption_text.cpp engine/clips/clip_sound.cpp
  engine/clips/frame_effects.cpp engine/clips/picture_access.cpp engine/clips/picture_sources.cpp
  engine/editor_slots.cpp engine/render_copy.cpp engine/render_smart.cpp engine/render_text.cpp
  engine/sessions/storyboard_preview.cpp engine/sessions/video_edit_session.cpp
  engine/sessions/video_edit_tracks.cpp engine/text_track_source.cpp)
clipsmith_compile_alone(frameproc frameproc/convert/imagebuf.cpp
  frameproc/convert/kernels_avx2.cpp frameproc/convert/kernels_avx2_rgb24.cpp
  frameproc/convert/kernels_avx2_yuv.cpp frameproc/convert/kernels_avx2_rgb565.cpp
  frameproc/convert/kernels_avx512.cpp)
clipsmith_compile_alone(h264 codecs/h264/interpolate.cpp codecs/h264/macroblock.cpp
  codecs/h264/transform.cpp codecs/h264/transform_simd.cpp)
clipsmith_compile_alone(imaging imaging/framework/codec_clip.cpp imaging/framework/codec_open.cpp
  imaging/framework/jpeg_encoder.cpp imaging/thumbnails/thumb_cache.cpp)
clipsmith_compile_alone(imgcodecs)
clipsmith_compile_alone(imgplugins)
clipsmith_compile_alone(m4vconv codecs/m4vconv/passes_dp.cpp)
clipsmith_compile_alone(mp3dec codecs/mp3dec/layer3.cpp)
clipsmith_compile_alone(mp4demux containers/mp4/demux/samples.cpp)
clipsmith_compile_alone(mpeg4dec codecs/mpeg4dec/mc.cpp codecs/mpeg4dec/partition.cpp)
clipsmith_compile_alone(net net/http/internet_steps.cpp net/http/stream.cpp)
clipsmith_compile_alone(net_bench bench/net_bench_host.cpp)  # host sockets beside the stand-in's
clipsmith_compile_alone(player)
clipsmith_compile_alone(speechwrite codecs/speechwrite/evrc_packets.cpp)
clipsmith_compile_alone(winapi_fakes)
clipsmith_compile_alone(winapi_kernel winapi/kernel/version.cpp)
clipsmith_compile_alone(winapi_mm winapi/mm/waveout.cpp)
clipsmith_compile_alone(winapi_net winapi/net/host.cpp winapi/net/names.cpp winapi/net/winsock.cpp)
clipsmith_compile_alone(winapi_user_dialogs winapi/user/list_box.cpp)
clipsmith_compile_alone(wma codecs/wma/run_level_set2.cpp codecs/wma/run_level_set3.cpp)
clipsmith_compile_alone(wmvcommon codecs/wmvcommon/overlap.cpp)
clipsmith_compile_alone(wmvdec codecs/wmvdec/prediction_kernels_sse2.cpp)
clipsmith_compile_alone(wmvwrite codecs/wmvwrite/b_picture.cpp codecs/wmvwrite/p_picture.cpp)
