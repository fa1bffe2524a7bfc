// The previews' fuzz targets: a found file whose data are the input bytes,
// held in exactly sized memory so the sanitizer sees any byte outside.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <boost/make_shared.hpp>

#include "develop/lowlevel/KrNTFSResidentDataBlock.h"
#include "develop/middlelevel/KrFileDescriptor.h"
#include "develop/middlelevel/KrPreview.h"

template <class Previewer>
int FuzzPreview(const char* name, const uint8_t* data, size_t size, int maxLength, std::string& out) {
    KrFileDescriptor file;
    file.SetName(name);
    file.SetFileSize(size);
    boost::shared_ptr<KrNTFSResidentDataBlock> block = boost::make_shared<KrNTFSResidentDataBlock>();
    block->SetData(data, size);
    file.mDataBlocks.push_back(block);
    Previewer previewer;
    return previewer.GeneratePreview(&file, maxLength, out);
}
