// The engine's side of the upload screen, apart from the screen's drawing: the engine's picture
// records and the framework's share names, so no file holds both.
#pragma once

#include <windows.h>

#include <cstdint>

class CEngineFacade;

// The movie's size in bytes (of the engine's clip information); false when it cannot be read.
bool ReadUploadMovieSize(CEngineFacade* engine, const WCHAR* file, uint32_t* bytes);
// The engine's current item as a 24-bit picture of that size (rows padded to 4 bytes), its
// aspect kept; zeroed when there is none.
void TakeUploadStillPicture(CEngineFacade* engine, uint8_t* picture, uint32_t bytes, int width,
                            int height);
