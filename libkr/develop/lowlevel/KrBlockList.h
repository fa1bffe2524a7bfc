// The data-block classes and the block-list operations live together.
#pragma once

#include "develop/lowlevel/KrFileDataBlock.h"
