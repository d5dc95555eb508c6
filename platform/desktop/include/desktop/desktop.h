// The desktop model: the source interface, the scene, and the scene source.
#pragma once

#include "desktop/scene.h"
#include "desktop/scene_source.h"
#include "desktop/source.h"
