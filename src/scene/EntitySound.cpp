// Sound sources started by an entity: they stand at the entity's global
// position, follow it as it moves and leave its list once stopped.

#include "scene/Entity.h"

#include "foundation/Debug.h"
#include "sound/Source.h"

namespace Quorvane
{
    void Entity::EmitSound(Sound* sound, float range, float volume, float pitch, bool loop)
    {
        Debug::Assert(sound != nullptr, "Assert failed.");
        Source* source = Source::Create();
        if (!source) return;
        source->SetPosition(GetPosition(true));
        source->SetVolume(volume);
        source->SetPitch(pitch);
        source->SetLoopMode(loop);
        source->SetRange(range);
        source->SetSound(sound);
        // The entity keeps the reference Source::Create returned; the newest
        // source stands at the front of the list.
        source->SetOwner(this, sources);
        source->Play();
        // A driver without a sound device plays nothing: the source would
        // only wait in the list.
        if (source->GetState() == Source::Stopped && source->LeaveOwner()) source->Release();
    }

    void Entity::UpdateSounds()
    {
        if (sources.empty()) return;
        Vec3 global = GetPosition(true);
        for (auto it = sources.begin(); it != sources.end();)
        {
            Source* source = *it++;
            source->SetPosition(global);
            // Whoever takes an owned source off the list releases it.
            if (source->GetState() == Source::Stopped && source->LeaveOwner()) source->Release();
        }
    }

    void Entity::ReleaseSources()
    {
        while (!sources.empty())
        {
            Source* source = sources.front();
            source->LeaveOwner();
            source->Release();
        }
    }
}
