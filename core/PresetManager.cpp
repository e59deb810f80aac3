#include "core/PresetManager.h"
#include "core/LumarAudioProcessor.h"

PresetManager::PresetManager (LumarAudioProcessor& p) : processor (p) {}

PresetManager::~PresetManager()
{
    masterReference.clear();
}
