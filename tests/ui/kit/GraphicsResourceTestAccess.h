#pragma once

// What the tests read of the artwork cache beyond its drawing interface.

#include "ui/kit/GraphicsResource.h"

struct GraphicsResourceTestAccess
{
    static int variantUsers (const GraphicsResource& cache, int variant) { return cache.getVariantUsers (variant); }
    static bool isDecoded (const GraphicsResource& cache, int variant, const juce::String& key) { return cache.isDecoded (variant, key); }
    static bool isDecodePending (const GraphicsResource& cache, int variant, const juce::String& key) { return cache.isDecodePending (variant, key); }

    /** How many resampled cell sets the asset's variant holds. */
    static int scaledCount (const GraphicsResource& cache, int variant, const juce::String& key) { return cache.getScaledCount (variant, key); }

    static void releaseUnused (GraphicsResource& cache) { cache.releaseUnused(); }

    /** Has the next shared cache register `registration` instead of the compiled tables
        (null restores them). */
    static void setTableRegistration (std::function<void (GraphicsResource&)> registration)
    {
        GraphicsResource::setTableRegistration (std::move (registration));
    }
};
