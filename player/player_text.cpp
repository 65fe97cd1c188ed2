// Timed text: the samples of the source's text track handed to the caller's text callback as
// the clock reaches them, after each played or sought picture.
#include <cstring>
#include <new>

#include "platform/basics.h"
#include "player/player.h"

namespace {

// What the text reader answers at the end of the track, for a read and for a seek.
constexpr uint32_t kTextReadEnd = 0x400D;
constexpr uint32_t kTextSeekEnd = 0x4009;
constexpr uint32_t kNoTextMemory = 7;

}  // namespace

uint32_t CPlayer::SetTextCallback(PlayerTextCallback callback, void* context) {
  m_command.Lock();
  m_textCallback = callback;
  m_textContext = context;
  if (callback && !m_textReader) FetchTextTrack();
  m_command.Unlock();
  return 0;
}

uint32_t CPlayer::GetTextInfo(TextTrackInfo* info) {
  if (!info) return PLAYER_BAD_ARG;
  m_command.Lock();
  if (!m_textReader) FetchTextTrack();
  const uint32_t rc = m_textReader ? m_textReader->ops->GetInfo(m_textReader, info) : PLAYER_REFUSED;
  m_command.Unlock();
  return rc;
}

uint32_t CPlayer::ReadTextAt(PlayerTextQuery* query) {
  if (!query || !query->buffer || !query->capacity) return PLAYER_BAD_ARG;
  m_command.Lock();
  if (!m_textReader) FetchTextTrack();
  uint32_t rc = PLAYER_REFUSED;
  if (m_textReader) {
    uint32_t at = query->timeMs;
    query->style = {};
    query->run = {};
    TextReadStyle lists{&query->style, &query->run, 1};
    query->length = query->startMs = query->durationMs = 0;
    rc = m_textReader->ops->SeekText(m_textReader, &at);
    if (!rc)
      rc = m_textReader->ops->ReadText(m_textReader, query->buffer, query->capacity, &query->length,
                                       &query->startMs, &query->durationMs, &lists);
    query->buffer[query->length < query->capacity ? query->length : query->capacity - 1] = 0;
    // The reader was moved: the play reads from its clock's time again.
    m_textSeekPending = true;
  }
  m_command.Unlock();
  return rc;
}

void CPlayer::RetellText() {
  m_command.Lock();
  uint32_t rotation = 0;
  if (m_display && m_display->ops->GetParam(m_display, DISP_PARAM_ROTATION, &rotation) != 0) rotation = 0;
  if (m_textCallback && m_textReader && m_state.load() != kPlayerClosed && rotation == 0)
    TellText(TimeMgrGetTime(&m_clock));
  m_command.Unlock();
}

void CPlayer::FetchTextTrack() {
  if (!m_source) return;
  TextReader* reader = nullptr;
  if (m_source->ops->GetParam(m_source, SPLT_PARAM_TEXT_READER, &reader) != 0) reader = nullptr;
  m_textReader = reader;
  m_textSeekPending = true;
}

void CPlayer::DropTextTrack() {
  m_textReader = nullptr;
  MMemFree(nullptr, m_textBuffer);
  m_textBuffer = nullptr;
  m_textCapacity = 0;
  m_textDuration = 0;
  m_textStart = m_textLength = 0;
  m_textEnded = false;
  m_text = {};
}

void CPlayer::TellText(uint32_t clockMs) {
  if (m_observer) m_observer->Text(clockMs, m_text);
  m_textCallback(&m_text, m_textContext, 0, 0);
}

uint32_t CPlayer::UpdateText() {
  if (!m_textCallback || !m_textReader) return 0;
  bool tell = true;
  if (m_display) {
    uint32_t visible = 1, rotation = 0;
    if (m_display->ops->GetParam(m_display, DISP_PARAM_VISIBLE, &visible) == 0 && visible == 0) return 0;
    if (m_display->ops->GetParam(m_display, DISP_PARAM_ROTATION, &rotation) == 0) tell = rotation == 0;
  }
  if (!m_textBuffer) {
    TextTrackInfo info{};
    if (uint32_t rc = m_textReader->ops->GetInfo(m_textReader, &info)) {
      m_lastResult = rc;
      return rc;
    }
    m_textDuration = info.durationMs;
    // Twice the largest sample in bytes, as characters: room for any text of it and the end.
    const uint64_t characters = uint64_t(info.largestSample) + 2;
    if (characters <= 0x100000)
      m_textBuffer = static_cast<WCHAR*>(MMemAlloc(nullptr, size_t(characters) * sizeof(WCHAR)));
    if (!m_textBuffer) {
      m_lastResult = kNoTextMemory;
      return kNoTextMemory;
    }
    m_textCapacity = uint32_t(characters);
  }
  const uint32_t t = TimeMgrGetTime(&m_clock);
  auto clear = [&]() {
    // Past the clip's end the last text stays up.
    if (m_text.text && t < m_duration) {
      m_text.text = nullptr;
      if (tell) TellText(t);
    }
  };
  if (t >= m_textDuration) {
    clear();
    return 0;
  }
  if (m_textSeekPending) {
    m_textSeekPending = false;
    m_textEnded = false;
    uint32_t at = t;
    const uint32_t rc = m_textReader->ops->SeekText(m_textReader, &at);
    if (rc == kTextSeekEnd || rc == kTextReadEnd) {
      m_textEnded = true;
      clear();
      return 0;
    }
    if (rc) {
      m_lastResult = rc;
      return rc;
    }
  } else if (m_textEnded) {
    return 0;
  } else if (uint64_t(t) < uint64_t(m_textStart) + m_textLength) {
    if (!m_text.text && t >= m_textStart) {
      m_text.text = m_textBuffer;
      if (tell) TellText(t);
    }
    return 0;
  }
  uint32_t length = 0, start = 0, duration = 0;
  Mp4TextSample style{};
  TextReadStyle lists{&style, m_textRuns, uint32_t(sizeof m_textRuns / sizeof m_textRuns[0])};
  const uint32_t rc = m_textReader->ops->ReadText(m_textReader, m_textBuffer, m_textCapacity, &length, &start,
                                                  &duration, &lists);
  if (rc == kTextReadEnd) {
    // Nothing more to read: the rest of the track shows nothing.
    m_textEnded = true;
    m_text.text = nullptr;
    if (tell) TellText(t);
    return 0;
  }
  if (rc) {
    m_lastResult = rc;
    return rc;
  }
  m_textBuffer[length < m_textCapacity ? length : m_textCapacity - 1] = 0;
  m_textStart = start;
  m_textLength = duration;
  m_text.startMs = start;
  m_text.durationMs = duration;
  m_text.style = style;
  m_text.text = start <= t ? m_textBuffer : nullptr;
  if (tell) TellText(t);
  return 0;
}
