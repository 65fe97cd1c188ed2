// Whole streams against ffmpeg: x264 Baseline streams of many shapes, and the same streams with
// headers rewritten by h264edit. Every stored parameter set and slice header field equals what
// ffmpeg's header trace reads, and every slice's facts equal ffmpeg's decoder debug lines.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "codecs/h264/internal/context.h"
#include "codecs/h264/internal/params.h"
#include "codecs/h264/internal/stream_split.h"
#include "codecs/h264/tests/harness.h"
#include "codecs/h264/tests/pictures.h"
#include "codecs/h264/tests/reference.h"
#include "tools/testsupport/testsupport.h"

namespace h264test {
namespace {

using Fields = std::vector<std::pair<std::string, int64_t>>;

Fields SpsFields(const h264::SeqParamSet& s) {
  Fields f = {{"profile_idc", s.profileIdc},
              {"constraint_set0_flag", s.constraintSet0},
              {"constraint_set1_flag", s.constraintSet1},
              {"constraint_set2_flag", s.constraintSet2},
              {"level_idc", s.levelIdc},
              {"seq_parameter_set_id", s.id},
              {"log2_max_frame_num_minus4", s.log2MaxFrameNumMinus4},
              {"pic_order_cnt_type", s.picOrderCntType}};
  if (s.picOrderCntType == 0) f.push_back({"log2_max_pic_order_cnt_lsb_minus4", s.log2MaxPicOrderCntLsbMinus4});
  if (s.picOrderCntType == 1) {
    f.push_back({"delta_pic_order_always_zero_flag", s.deltaPicOrderAlwaysZero});
    f.push_back({"offset_for_non_ref_pic", s.offsetForNonRefPic});
    f.push_back({"offset_for_top_to_bottom_field", s.offsetForTopToBottomField});
    f.push_back({"num_ref_frames_in_pic_order_cnt_cycle", s.numRefFramesInPicOrderCntCycle});
    for (int i = 0; i < s.numRefFramesInPicOrderCntCycle; ++i)
      f.push_back({"offset_for_ref_frame[" + std::to_string(i) + "]", s.offsetForRefFrame[i]});
  }
  f.push_back({"max_num_ref_frames", s.numRefFrames});
  f.push_back({"gaps_in_frame_num_allowed_flag", s.gapsInFrameNumAllowed});
  f.push_back({"pic_width_in_mbs_minus1", s.picWidthInMbsMinus1});
  f.push_back({"pic_height_in_map_units_minus1", s.picHeightInMapUnitsMinus1});
  f.push_back({"frame_mbs_only_flag", s.frameMbsOnly});
  if (!s.frameMbsOnly) f.push_back({"mb_adaptive_frame_field_flag", s.mbAdaptiveFrameField});
  f.push_back({"direct_8x8_inference_flag", s.direct8x8Inference});
  f.push_back({"frame_cropping_flag", s.frameCropping});
  if (s.frameCropping) {
    f.push_back({"frame_crop_left_offset", s.cropLeft / 2});
    f.push_back({"frame_crop_right_offset", s.cropRight / 2});
    f.push_back({"frame_crop_top_offset", s.cropTop / 2});
    f.push_back({"frame_crop_bottom_offset", s.cropBottom / 2});
  }
  f.push_back({"vui_parameters_present_flag", s.vuiParametersPresent});
  return f;
}

Fields PpsFields(const h264::PicParamSet& p) {
  return {{"pic_parameter_set_id", p.id},
          {"seq_parameter_set_id", p.seqParamSetId},
          {"entropy_coding_mode_flag", p.entropyCodingMode},
          {"bottom_field_pic_order_in_frame_present_flag", p.picOrderPresent},
          {"num_slice_groups_minus1", p.numSliceGroupsMinus1},
          {"num_ref_idx_l0_default_active_minus1", p.numRefIdxL0ActiveMinus1},
          {"num_ref_idx_l1_default_active_minus1", p.numRefIdxL1ActiveMinus1},
          {"weighted_pred_flag", p.weightedPred},
          {"weighted_bipred_idc", p.weightedBipredIdc},
          {"pic_init_qp_minus26", p.picInitQp - 26},
          {"pic_init_qs_minus26", p.picInitQs - 26},
          {"chroma_qp_index_offset", p.chromaQpIndexOffset},
          {"deblocking_filter_control_present_flag", p.deblockingFilterControlPresent},
          {"constrained_intra_pred_flag", p.constrainedIntraPred},
          {"redundant_pic_cnt_present_flag", p.redundantPicCntPresent}};
}

// The slice header as stored; `partial` when the decoder stopped after redundant_pic_cnt.
Fields SliceFields(const h264::H264DecContext& ctx, bool* partial) {
  const h264::SliceHeader& h = *ctx.slice;
  const h264::SeqParamSet& sps = *ctx.activeSps;
  const h264::PicParamSet& pps = *ctx.activePps;
  Fields f = {{"first_mb_in_slice", h.firstMbInSlice},
              {"slice_type", h.rawSliceType},
              {"pic_parameter_set_id", h.picParameterSetId},
              {"frame_num", h.frameNum}};
  if (h.idr) f.push_back({"idr_pic_id", h.idrPicId});
  if (sps.picOrderCntType == 0) {
    f.push_back({"pic_order_cnt_lsb", h.picOrderCntLsb});
    if (pps.picOrderPresent) f.push_back({"delta_pic_order_cnt_bottom", h.deltaPicOrderCntBottom});
  }
  if (sps.picOrderCntType == 1 && !sps.deltaPicOrderAlwaysZero) {
    f.push_back({"delta_pic_order_cnt[0]", h.deltaPicOrderCnt[0]});
    if (pps.picOrderPresent) f.push_back({"delta_pic_order_cnt[1]", h.deltaPicOrderCnt[1]});
  }
  if (pps.redundantPicCntPresent) f.push_back({"redundant_pic_cnt", h.redundantPicCnt});
  *partial = h.redundantPicCnt > 0;
  if (*partial) return f;
  if (h.sliceType == h264::kSliceP) {
    f.push_back({"num_ref_idx_active_override_flag", h.numRefIdxActiveOverride});
    if (h.numRefIdxActiveOverride) f.push_back({"num_ref_idx_l0_active_minus1", h.numRefIdxL0Active - 1});
    f.push_back({"ref_pic_list_modification_flag_l0", h.reorderingFlag});
    if (h.reorderingFlag) {
      for (int i = 0; i < h.reorderCount; ++i) {
        f.push_back({"modification_of_pic_nums_idc", h.reorder[i].idc});
        f.push_back({h.reorder[i].idc == 2 ? "long_term_pic_num" : "abs_diff_pic_num_minus1", h.reorder[i].value});
      }
      f.push_back({"modification_of_pic_nums_idc", 3});
    }
  }
  if (ctx.nalRefIdc) {
    if (h.idr) {
      f.push_back({"no_output_of_prior_pics_flag", h.noOutputOfPriorPics});
      f.push_back({"long_term_reference_flag", h.longTermReference});
    } else {
      f.push_back({"adaptive_ref_pic_marking_mode_flag", h.adaptiveRefPicMarking});
      if (h.adaptiveRefPicMarking) {
        const int64_t maxFrameNum = h264::MaxFrameNum(sps);
        for (int i = 0; i < ctx.opCount; ++i) {
          const h264::MemoryOp& m = ctx.ops[i];
          f.push_back({"memory_management_control_operation", m.op});
          const int64_t difference = ((h.frameNum - m.picNumX - 1) % maxFrameNum + maxFrameNum) % maxFrameNum;
          if (m.op == 1 || m.op == 3) f.push_back({"difference_of_pic_nums_minus1", difference});
          if (m.op == 2) f.push_back({"long_term_pic_num", m.value});
          if (m.op == 3 || m.op == 6) f.push_back({"long_term_frame_idx", m.value});
          if (m.op == 4) f.push_back({"max_long_term_frame_idx_plus1", m.value + 1});
        }
        f.push_back({"memory_management_control_operation", 0});
      }
    }
  }
  f.push_back({"slice_qp_delta", h.sliceQpDelta});
  if (pps.deblockingFilterControlPresent) {
    f.push_back({"disable_deblocking_filter_idc", h.disableDeblockingFilterIdc});
    if (h.disableDeblockingFilterIdc != 1) {
      f.push_back({"slice_alpha_c0_offset_div2", h.filterOffsetA / 2});
      f.push_back({"slice_beta_offset_div2", h.filterOffsetB / 2});
    }
  }
  return f;
}

struct Collected {
  std::vector<Section> sections;
  std::vector<bool> partial;
  std::vector<int32_t> failures;
};

void Collect(void* user, const h264::H264DecContext* ctx, int type, int32_t result) {
  Collected* c = static_cast<Collected*>(user);
  if (result != 0) {
    c->failures.push_back(result);
    return;
  }
  h264::BitReader r;
  h264::InitBitReader(r, ctx->bits.data, ctx->bits.size);
  if (type == 7) {
    h264::SeqParamSet read;
    int32_t id;
    h264::ReadSeqParamSet(r, &read, &id);
    c->sections.push_back({"sps", SpsFields(*ctx->sps[id])});
    c->partial.push_back(false);
  } else if (type == 8) {
    c->sections.push_back({"pps", PpsFields(*ctx->pps[h264::ReadUe(r)])});
    c->partial.push_back(false);
  } else {
    bool partial = false;
    c->sections.push_back({"slice", SliceFields(*ctx, &partial)});
    c->partial.push_back(partial);
  }
}

// Every parameter set and slice header of the stream as the decoder stores them, one access
// unit a call.
Collected DecoderSections(const std::string& path) {
  std::vector<uint8_t> data = testsupport::ReadFile(path);
  Collected c;
  Harness h(true);
  h.ctx().observer = Collect;
  h.ctx().observerUser = &c;
  auto* splitter = new h264::StreamSplitter;
  h264::InitStreamSplitter(splitter, data.data(), data.size());
  size_t offset, length;
  while (h264::NextAccessUnit(splitter, &offset, &length))
    h.Feed(std::vector<uint8_t>(data.begin() + offset, data.begin() + offset + length));
  delete splitter;
  return c;
}

// Whether the decoder stores a syntax element of this name (in any header). The trace's other
// elements (VUI, constraint_set3 and up, trailing bits) drop out of the comparison; every one of
// these must appear exactly where the trace has it.
bool IsStored(const std::string& name) {
  static const std::set<std::string> kStored = {
      // sequence parameter set
      "profile_idc", "constraint_set0_flag", "constraint_set1_flag", "constraint_set2_flag", "level_idc",
      "seq_parameter_set_id", "log2_max_frame_num_minus4", "pic_order_cnt_type", "log2_max_pic_order_cnt_lsb_minus4",
      "delta_pic_order_always_zero_flag", "offset_for_non_ref_pic", "offset_for_top_to_bottom_field",
      "num_ref_frames_in_pic_order_cnt_cycle", "max_num_ref_frames", "gaps_in_frame_num_allowed_flag",
      "pic_width_in_mbs_minus1", "pic_height_in_map_units_minus1", "frame_mbs_only_flag",
      "mb_adaptive_frame_field_flag", "direct_8x8_inference_flag", "frame_cropping_flag", "frame_crop_left_offset",
      "frame_crop_right_offset", "frame_crop_top_offset", "frame_crop_bottom_offset", "vui_parameters_present_flag",
      // picture parameter set
      "pic_parameter_set_id", "entropy_coding_mode_flag", "bottom_field_pic_order_in_frame_present_flag",
      "num_slice_groups_minus1", "num_ref_idx_l0_default_active_minus1", "num_ref_idx_l1_default_active_minus1",
      "weighted_pred_flag", "weighted_bipred_idc", "pic_init_qp_minus26", "pic_init_qs_minus26",
      "chroma_qp_index_offset", "deblocking_filter_control_present_flag", "constrained_intra_pred_flag",
      "redundant_pic_cnt_present_flag",
      // slice header
      "first_mb_in_slice", "slice_type", "frame_num", "idr_pic_id", "pic_order_cnt_lsb", "delta_pic_order_cnt_bottom",
      "delta_pic_order_cnt[0]", "delta_pic_order_cnt[1]", "redundant_pic_cnt", "num_ref_idx_active_override_flag",
      "num_ref_idx_l0_active_minus1", "ref_pic_list_modification_flag_l0", "modification_of_pic_nums_idc",
      "abs_diff_pic_num_minus1", "long_term_pic_num", "no_output_of_prior_pics_flag", "long_term_reference_flag",
      "adaptive_ref_pic_marking_mode_flag", "memory_management_control_operation", "difference_of_pic_nums_minus1",
      "long_term_frame_idx", "max_long_term_frame_idx_plus1", "slice_qp_delta", "disable_deblocking_filter_idc",
      "slice_alpha_c0_offset_div2", "slice_beta_offset_div2"};
  return kStored.count(name) || name.rfind("offset_for_ref_frame[", 0) == 0;
}

// Compares the decoder's fields with the trace, header by header.
void ExpectSameHeaders(const std::string& path) {
  const std::vector<Section> trace = TraceHeaders(path);
  const Collected ours = DecoderSections(path);
  EXPECT_TRUE(ours.failures.empty()) << path << ": the decoder refused " << ours.failures.size() << " units";
  ASSERT_EQ(ours.sections.size(), trace.size()) << path;
  ASSERT_FALSE(trace.empty()) << path;
  for (size_t i = 0; i < trace.size(); ++i) {
    ASSERT_EQ(ours.sections[i].kind, trace[i].kind) << path << " section " << i;
    Fields theirs;
    for (const auto& field : trace[i].fields)
      if (IsStored(field.first)) theirs.push_back(field);
    if (ours.partial[i] && theirs.size() > ours.sections[i].fields.size()) theirs.resize(ours.sections[i].fields.size());
    ASSERT_EQ(ours.sections[i].fields, theirs) << path << " section " << i << " (" << trace[i].kind << ")";
  }
}

// Compares h264dec's slice lines with ffmpeg's debug lines. ffmpeg counts order from a base of
// its own: the first slice gives the offset, which must then hold for every slice.
void ExpectSameSlices(const std::string& path) {
  const std::vector<SliceLine> theirs = DebugSlices(path);
  int status = -1;
  std::string text;
  const std::vector<SliceLine> ours = ToolSlices(path, &status, &text);
  EXPECT_EQ(status, 0) << path << "\n" << text;
  ASSERT_FALSE(theirs.empty()) << path;
  ASSERT_EQ(ours.size(), theirs.size()) << path;
  const int64_t offset = theirs[0].pocTop - ours[0].pocTop;
  for (size_t i = 0; i < ours.size(); ++i) {
    SliceLine shifted = theirs[i];
    shifted.pocTop -= offset;
    shifted.pocBottom -= offset;
    ASSERT_EQ(ours[i], shifted) << path << " slice " << i << ": ours frame " << ours[i].frameNum << " poc "
                                << ours[i].pocTop << ", ffmpeg frame " << theirs[i].frameNum << " poc "
                                << theirs[i].pocTop;
  }
}

struct Encoded {
  const char* name;
  const char* size;
  const char* params;
  int frames;
  const char* extra;
};

// x264 Baseline in many shapes: sizes that are not multiples of 16, 1 to 16 references, 1 to 8
// slices, every picture an IDR, intra refresh, delimiters, filler units and levels 1 to 5.1.
const Encoded kEncoded[] = {
    {"cif_ref4_slices3", "352x288", "ref=4:slices=3:keyint=30", 12, ""},
    {"qcif_ref1", "176x144", "ref=1", 8, ""},
    {"size_174x142", "174x142", "ref=2:slices=2", 6, ""},
    {"size_360x202", "360x202", "ref=3", 6, ""},
    {"size_1920x1080", "1920x1080", "ref=1", 2, ""},
    {"ref16", "176x144", "ref=16:keyint=40", 22, ""},
    {"slices8", "352x288", "slices=8", 4, ""},
    {"keyint1", "176x144", "keyint=1", 4, ""},
    {"intra_refresh", "176x144", "intra-refresh=1:keyint=8", 12, ""},
    {"aud", "176x144", "aud=1", 4, ""},
    {"filler", "176x144", "nal-hrd=cbr:filler=1", 6, "-b:v 2000k -maxrate 2000k -bufsize 1000k"},
    {"level_1", "176x144", "", 3, "-level 1.0"},
    {"level_2_1", "176x144", "", 3, "-level 2.1"},
    {"level_3_2", "176x144", "", 3, "-level 3.2"},
    {"level_4_2", "176x144", "", 3, "-level 4.2"},
    {"level_5_1", "176x144", "", 3, "-level 5.1"},
};

void PrintTo(const Encoded& e, std::ostream* os) { *os << e.name; }

class EncodedStream : public testing::TestWithParam<Encoded> {
 protected:
  // The streams are made in a few ffmpeg runs before the first case.
  static void SetUpTestSuite() {
    std::vector<X264Recipe> recipes;
    for (const Encoded& e : kEncoded)
      recipes.push_back({e.name, std::string("testsrc2=size=") + e.size + ":rate=30", e.params, e.frames, e.extra});
    X264Sources(recipes);
  }
};

TEST_P(EncodedStream, HeadersAndSlicesReadAsFfmpegReadsThem) {
  const Encoded& e = GetParam();
  const std::string path = X264Stream(e.name, e.size, e.params, e.frames, e.extra);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << e.name;
  ExpectSameHeaders(path);
  ExpectSameSlices(path);
}

INSTANTIATE_TEST_SUITE_P(X264, EncodedStream, testing::ValuesIn(kEncoded),
                         [](const testing::TestParamInfo<Encoded>& info) { return std::string(info.param.name); });

struct Edited {
  const char* name;
  const char* base;  // "ref4" (two slices, four references), "ref1", "slices3"
  const char* options;
};

// Streams with what x264 does not write. Operation 5 goes on single-reference streams: with more,
// later x264 pictures would name references that operation 5 took away.
const Edited kEdited[] = {
    {"poc0_past_32767", "ref4", "--poc0 3000"},
    {"poc0_bottom", "ref4", "--poc0 2 --poc-bottom -1"},
    {"poc1", "ref4", "--poc1"},
    {"poc1_bottom", "ref4", "--poc1 --poc-bottom 1"},
    {"long_term_idr_reordered", "ref4", "--long-term-idr --reorder 3-9:2=0"},
    {"mmco1", "ref4", "--mmco 5:1=1"},
    {"mmco6", "ref4", "--mmco 6:4=1,1=0,6=0"},
    {"mmco3_then_2", "ref4", "--mmco 8:4=1,3=2/0,1=0 --mmco 12:2=0"},
    {"mmco3_then_4", "ref4", "--mmco 8:4=1,3=2/0,1=0 --mmco 12:4=0"},
    {"mmco5", "ref1", "--mmco 7:5"},
    {"mmco5_poc0", "ref1", "--mmco 7:5 --mmco 20:5 --poc0 100"},
    {"mmco5_poc1", "ref1", "--mmco 7:5 --poc1"},
    {"reordered", "ref4", "--reorder 5-15:0=3,1=1,0=0"},
    {"redundant", "slices3", "--redundant"},
    {"deblock_idc2", "slices3", "--deblock-idc 2"},
    {"deblock_idc2_reordered", "ref4", "--deblock-idc 2 --reorder 5-15:0=3,1=1,0=0"},
};

// The streams the edits start from: "ref4", "ref1" and "slices3", made in one ffmpeg run.
std::string BaseStream(const std::string& base) {
  static const std::vector<std::string> paths = X264Sources({
      {"edit_base_ref4", "testsrc2=size=176x144:rate=30", "ref=4:slices=2:keyint=40", 40, ""},
      {"edit_base_ref1", "testsrc2=size=176x144:rate=30", "ref=1:keyint=40", 40, ""},
      {"edit_base_slices3", "testsrc2=size=176x144:rate=30", "ref=4:slices=3:keyint=20", 20, ""},
  });
  return paths[base == "ref4" ? 0 : base == "ref1" ? 1 : 2];
}

void PrintTo(const Edited& e, std::ostream* os) { *os << e.name << " (" << e.options << ")"; }

// The raw and IVF files of an edit and the exit status of h264edit making each.
struct EditedFiles {
  std::string path, ivf;
  int pathStatus, ivfStatus;
};

class EditedStream : public testing::TestWithParam<Edited> {
 protected:
  // Every edit is made before the first case, so that ffmpeg reads them all in one run for the
  // clean decodes and the pictures (its start costs more than reading these small streams).
  static void SetUpTestSuite() {
    std::vector<std::string> checked, decoded;
    for (const Edited& e : kEdited) {
      const std::string base = BaseStream(e.base);
      if (base.empty()) continue;
      EditedFiles& f = files_[e.name];
      f.path = CacheFolder() + "/edited_" + e.name + ".264";
      f.ivf = CacheFolder() + "/edited_" + e.name + ".ivf";
      const std::string edit = BinDir() + "/h264edit '" + base + "' ";
      f.pathStatus = testsupport::Run(edit + "'" + f.path + "' " + e.options);
      f.ivfStatus = testsupport::Run(edit + "'" + f.ivf + "' --ivf " + e.options);
      // Read as the case reads them: the raw file of redundant slices is not.
      const bool redundant = std::string(e.name) == "redundant";
      checked.push_back(f.ivf);
      if (!redundant) checked.push_back(f.path);
      decoded.push_back(redundant ? f.ivf : f.path);
    }
    CacheFfmpegReadings(checked, decoded);
  }
  static inline std::map<std::string, EditedFiles> files_;
};

TEST_P(EditedStream, FfmpegTakesItAndHeadersSlicesAndPicturesAreAsFfmpegHasThem) {
  const Edited& e = GetParam();
  const std::string base = BaseStream(e.base);
  ASSERT_FALSE(base.empty());
  const EditedFiles& f = files_.at(e.name);
  const std::string& path = f.path;
  const std::string& ivf = f.ivf;
  ASSERT_EQ(f.pathStatus, 0) << e.options;
  ASSERT_EQ(f.ivfStatus, 0) << e.options;
  // ffmpeg decodes it without a single message, each access unit given whole (IVF), and as a
  // raw stream too except with redundant slices: its raw-stream reader starts a new picture at
  // every slice that does not start beyond the one before.
  EXPECT_EQ(FfmpegMessages(ivf), "") << e.name;
  if (std::string(e.name) != "redundant") {
    EXPECT_EQ(FfmpegMessages(path), "") << e.name;
  }
  // Redundant slices leave the pictures as they were.
  if (std::string(e.name) == "redundant") {
    EXPECT_EQ(FrameMd5s(ivf), FrameMd5s(base));
  }
  ExpectSameHeaders(path);
  ExpectSameSlices(path);
  // The pictures depend on the references the rewritten headers choose. ffmpeg reads the
  // redundant slices right only in whole access units.
  const std::vector<uint8_t> reference = FfmpegPictures(std::string(e.name) == "redundant" ? ivf : path);
  ASSERT_FALSE(reference.empty());
  const DecodedStream ours = DecodeStream(testsupport::ReadFile(path));
  EXPECT_TRUE(ours.failures.empty());
  EXPECT_EQ(FirstDifference(ours.pictures, reference), "") << e.name;
}

INSTANTIATE_TEST_SUITE_P(H264Edit, EditedStream, testing::ValuesIn(kEdited),
                         [](const testing::TestParamInfo<Edited>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace h264test
