-- A short game: ten boxes fall onto a floor, a component from the map
-- carries a block to and fro, the arrow keys move the camera, Space is heard
-- by the game and by the component, Escape ends the game. It keeps its pace
-- at 60 frames a second itself, as vertical sync may not (under Xvfb, or on
-- a driver without it). It prints what happens, so a test can follow it.
--   quorvane-lua +script game.lua [+seconds N]   (ends by itself after N s)

local window = Window:Create("Quorvane example", 0, 0, 800, 600, Window.Titlebar)
local context = Context:Create(window)
local world = World:Create()

local camera = Camera:Create()
camera:SetPosition(0, 6, -12)
camera:SetRotation(20, 0, 0)
local sun = DirectionalLight:Create()
sun:SetRotation(45, 30, 0)

-- The floor's top is at y = 0. An entity keeps its own reference to its
-- shape, so the script gives its reference back.
local floor = Model:Box(20, 1, 20)
floor:SetPosition(0, -0.5, 0)
floor:SetColor(0.4, 0.6, 0.4)
local floorShape = Shape:Box(0, 0, 0, 0, 0, 0, 20, 1, 20)
floor:SetShape(floorShape)
floorShape:Release()
floor:SetCollisionType(Collision.Scene)

local boxShape = Shape:Box()
local boxes = {}
for i = 1, 10 do
    local box = Model:Box()
    box:SetPosition(-4.5 + (i - 1) % 5 * 2.25, 2 + i * 0.5, math.floor((i - 1) / 5) * 2)
    box:SetRotation(0, i * 9, 0)
    box:SetShape(boxShape)
    box:SetMass(1)
    box:SetCollisionType(Collision.Prop)
    box:SetColor(0.9, 0.3 + i * 0.06, 0.2)
    table.insert(boxes, box)
end
boxShape:Release()

-- The map's loader calls this for every entity it makes.
local mover
function OnMapEntity(entity)
    -- GetKeyValue also returns its key: keep only the value.
    if (entity:GetKeyValue("name")) == "Mover" then mover = entity end
end
Map:Load("Maps/example.map", "OnMapEntity")
local home = mover:GetPosition()

-- System:GetProperty returns the key too, which tonumber would take as its base.
local seconds = tonumber((System:GetProperty("seconds", "0")))

local atRest, moved, spaceHits = false, false, 0
local frames, firstFrame = 0, Time:Millisecs()

local function BoxesAtRest()
    for _, box in ipairs(boxes) do
        if box:GetVelocity():Length() > 0.01 then return false end
        if math.abs(box:GetPosition(true).y - 0.5) > 0.02 then return false end
    end
    return true
end

while not window:Closed() and not window:KeyHit(Key.Escape) do
    local frameStart = Time:Millisecs()
    if window:KeyHit(Key.Space) then
        spaceHits = spaceHits + 1
        System:Print("The game heard KeyHit(Key.Space)")
    end
    local step = 0.1 * Time:GetSpeed()
    if window:KeyDown(Key.Left) then camera:Move(-step, 0, 0) end
    if window:KeyDown(Key.Right) then camera:Move(step, 0, 0) end
    if window:KeyDown(Key.Up) then camera:Move(0, 0, step) end
    if window:KeyDown(Key.Down) then camera:Move(0, 0, -step) end

    Time:Update()
    world:Update()
    world:Render()

    if not atRest and BoxesAtRest() then
        atRest = true
        System:Print("The boxes came to rest on the floor")
    end
    if not moved and mover:GetPosition():DistanceToPoint(home) > 1 then
        moved = true
        System:Print("The mover component moved its entity")
    end

    context:SetBlendMode(Blend.Alpha)
    context:SetColor(1, 1, 1, 1)
    context:DrawText("Arrows move the camera, Space is heard, Escape ends", 10, 10)
    context:DrawText("Boxes at rest: " .. tostring(atRest) .. "   Space pressed: " .. spaceHits, 10, 30)
    context:SetBlendMode(Blend.Solid)
    context:Sync()
    -- Sync waits only where vertical sync works: wait out the rest of the
    -- 60th of a second (a wait of 0 or less returns at once).
    Time:Delay(16 - (Time:Millisecs() - frameStart))
    frames = frames + 1

    if seconds > 0 and Time:GetCurrent() > seconds * 1000 then
        System:Print("Time is up")
        break
    end
end
System:Print("The game drew " .. frames .. " frames in " .. Time:Millisecs() - firstFrame .. " ms")
System:Print("The game ended")
