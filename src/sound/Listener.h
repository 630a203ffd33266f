#pragma once

#include "scene/Entity.h"

#include <string>

namespace Quorvane
{
    class SoundDriver;

    // The ears of the scene: an entity whose global position and orientation
    // the sound driver hears from. A sound output has one set of ears, so
    // with several listeners the one whose matrix changed last is heard.
    // Listeners are not copied.
    class Listener : public Entity
    {
    public:
        // A new listener of the current sound driver, parented to parent
        // (keeping its global placement) when one is given; null without a
        // sound driver.
        static Listener* Create(Entity* parent = nullptr);

        ~Listener() noexcept(false) override;

        std::string GetClassName() override;
        void CopyTo(Entity* target, int mode) override;
        // Null: listeners are not copied.
        Entity* Copy(bool recursive = true) override;
        Entity* Instance(bool recursive = true) override;

        // The driver the listener belongs to; null once that driver is gone.
        SoundDriver* GetDriver() const { return sounddriver; }

    protected:
        explicit Listener(SoundDriver* driver);

        SoundDriver* sounddriver = nullptr;

    private:
        friend class SoundDriver;
    };
}
