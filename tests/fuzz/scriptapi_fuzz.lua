-- The script-interface fuzzer's driver, run by scriptapi_fuzz.cpp (which
-- says how to run it) in a fresh script state for every input:
--
--   driver(mode, bytes, host, options)
--
-- "probe" walks, once per process, everything a script can reach and learns
-- the argument list of every registered function and variable setter from
-- the argument error texts, which name the type expected. A surplus argument
-- after the list keeps every probe from reaching the engine: the wrapper's
-- last test fails on it. The walk comes back as text, one line per callable
-- (see toLine), which the host hands back to the runs one line at a time.
--
-- "run" walks what a script can reach (every function of every class table,
-- the ".get" and ".set" accessor tables, the events and ".collector" of every
-- registered type, the "tolua" table, the global loaders) and calls it with
-- choices read from the input bytes, one after another, until the bytes run
-- out. Arguments are either typed (a learned list, filled with values of the
-- right kind, now and then with one hostile value in it) or hostile: numbers
-- at the edges of every range, numeric and empty and huge texts, paths with
-- "..", tables, tables standing in for engine values through ".c_instance"
-- (live, dead or of another class), functions, coroutines, class tables,
-- light userdata, values of every class (fresh, released, member aliases
-- whose owner died) and the results of earlier calls. Between calls it drops
-- values or lets go of them as weak keys or to finalizers of its own (which
-- may release their owner and use them first), collects, and takes back into
-- the pool what the weak keys and finalizers brought back. Now and then a frame
-- of the world runs with the entities of a map in it, and the calls go on
-- inside the functions the engine calls on them (see frame).
--
-- The host gives: registry (the script state's registry); count(kind) and callable(kind, i), the probe's lines by
-- kind; note(kind, name) after each call; trace(line) when a trace is
-- wanted; dirty() before a call that may write files; ended() once the
-- engine raised a runtime error that ends the input. The options: trace
-- (write the call sequence as a script that replays it), salt (a number that
-- differs from input to input), display (the OpenGL 2 driver draws on an X
-- display: see the host) and maxCalls.

local mode, input, host, options = ...

local pcall, type, tostring, tonumber, select, unpack, pairs, ipairs =
    pcall, type, tostring, tonumber, select, unpack, pairs, ipairs
local rawget, getmetatable, setmetatable = rawget, getmetatable, setmetatable
local format, find, match, sub, gsub, strbyte =
    string.format, string.find, string.match, string.sub, string.gsub, string.byte
local sort, concat = table.sort, table.concat
local collectgarbage, loadstring, newproxy = collectgarbage, loadstring, newproxy
local cocreate, coresume = coroutine.create, coroutine.resume
-- The registry, which scripts cannot reach (debug.getregistry is refused):
-- the walk reads the class metatables from it, which scripts reach through
-- their globals and values.
local REG = host.registry
local SUPER = REG.tolua_super
local G = _G

local Release = rawget(rawget(REG, "Object") or {}, "Release")
local World = rawget(REG, "World")

options = options or {}
local tracing = options.trace
local maxCalls = options.maxCalls or 100000
local salt = options.salt or 0

local function pack(...) return {n = select("#", ...), ...} end

local function isName(s) return type(s) == "string" and find(s, "^[%a_][%w_]*$") ~= nil end

-- Trace -----------------------------------------------------------------------

-- While a callback of a frame makes calls, its lines go into a list of
-- their own (see frame).
local traceInto = nil

local function trace(line)
    if not tracing then return end
    if traceInto then
        traceInto[#traceInto + 1] = line
        -- Written at once as a comment as well: a frame that ends the
        -- process never reaches the block that replays its callbacks.
        host.trace("--| " .. gsub(line, "\n", " "))
    else
        host.trace(line)
    end
end

-- Types -----------------------------------------------------------------------

-- Registered type names: tolua++ keeps registry[name] = metatable and
-- registry[metatable] = name.
local typeNames = {}
for k, v in pairs(REG) do
    if type(k) == "string" and type(v) == "table" and rawget(REG, v) == k then typeNames[#typeNames + 1] = k end
end
sort(typeNames)

local function baseName(t) return (gsub(t, "^const ", "")) end

-- The type name of a value: a registered name for typed values, else Lua's.
local function typeOf(v)
    local t = type(v)
    if t == "userdata" then
        local mt = getmetatable(v)
        local name = mt and rawget(REG, mt)
        if type(name) == "string" then return name end
    end
    return t
end

local function derives(name, base)
    name, base = baseName(name), baseName(base)
    if name == base then return true end
    local mt = rawget(REG, name)
    local s = mt and SUPER and rawget(SUPER, mt)
    return type(s) == "table" and rawget(s, base) ~= nil
end

-- Every registered type that derives from t (t first).
local subtypeCache = {}
local function subtypes(t)
    t = baseName(t)
    local list = subtypeCache[t]
    if not list then
        list = {t}
        for _, name in ipairs(typeNames) do
            if name ~= t and not find(name, "^const ") and derives(name, t) then list[#list + 1] = name end
        end
        subtypeCache[t] = list
    end
    return list
end

local valueClasses = {Vec2 = true, Vec3 = true, Vec4 = true, dVec3 = true, Mat3 = true, Mat4 = true, Quat = true,
                      Plane = true, AABB = true, PickInfo = true, Event = true}

-- Expressions for the trace: the global of a class, else its registry entry.
local function typeExpr(name)
    if isName(name) and rawget(G, name) == rawget(REG, name) then return name end
    return format("REG[%q]", name)
end

local function keyExpr(base, key)
    if isName(key) then return base .. "." .. key end
    return format("%s[%q]", base, key)
end

-- What a script can reach ---------------------------------------------------

-- Never called: ending the process is what they are for, and a reset would
-- close the state under the driver.
local leftOut = {["Debug.Error"] = true, ["Debug.Assert"] = true, ["Interpreter.Reset"] = true}

local function sortedKeys(t)
    local keys = {}
    for k in pairs(t) do
        if type(k) == "string" then keys[#keys + 1] = k end
    end
    sort(keys)
    return keys
end

-- A callable: where it is found (its kind, the registered type, the
-- accessor table and the key), the function, its name and the expression
-- that reaches it in a trace. nil when nothing callable is there.
local function callable(kind, typeName, tableKey, key)
    local fn, name, expr
    if kind == "runtime" then
        local t = rawget(G, "tolua")
        fn = type(t) == "table" and rawget(t, key)
        name, expr = "tolua." .. key, "tolua." .. key
    elseif kind == "global" then
        fn, name, expr = rawget(G, key), key, key
    else
        local mt = rawget(REG, typeName)
        local base = typeExpr(typeName)
        if tableKey ~= "" then
            local t = type(mt) == "table" and rawget(mt, tableKey)
            fn = type(t) == "table" and rawget(t, key)
            name, expr = typeName .. "[" .. tableKey .. "]." .. key, keyExpr(format("%s[%q]", base, tableKey), key)
        else
            fn = type(mt) == "table" and rawget(mt, key)
            name, expr = typeName .. "." .. key, keyExpr(base, key)
        end
    end
    if type(fn) ~= "function" or leftOut[name] then return nil end
    return {kind = kind, typeName = typeName, tableKey = tableKey, key = key, fn = fn, name = name, expr = expr,
            class = typeName ~= "" and baseName(typeName) or nil}
end

-- Everything a script can reach, in a fixed order (the probe's walk; the
-- runs get the list from the host, one callable at a time).
local function walk()
    local list = {}
    local seen = {}
    -- A function reached through several tables (the same event of many
    -- classes) is one callable: it cannot tell where it was found.
    local function add(c)
        if c and not seen[c.fn] then
            seen[c.fn] = true
            list[#list + 1] = c
        end
    end
    for _, name in ipairs(typeNames) do
        local mt = REG[name]
        for _, key in ipairs(sortedKeys(mt)) do
            local v = rawget(mt, key)
            if type(v) == "function" then
                local kind = "function"
                if find(key, "^__") then kind = "event" elseif key == ".collector" then kind = "collector" end
                add(callable(kind, name, "", key))
            elseif (key == ".get" or key == ".set") and type(v) == "table" then
                for _, var in ipairs(sortedKeys(v)) do
                    add(callable(key == ".get" and "getter" or "setter", name, key, var))
                end
            end
        end
    end
    local tolua = rawget(G, "tolua")
    if type(tolua) == "table" then
        for _, key in ipairs(sortedKeys(tolua)) do add(callable("runtime", "", "", key)) end
    end
    for _, key in ipairs({"dofile", "require"}) do add(callable("global", "", "", key)) end
    return list
end

-- Values of every class -----------------------------------------------------

-- How to make one value of a class; a class without one is made through a
-- class derived from it.
local makers = {
    AABB = "AABB(Vec3(-1, -1, -1), Vec3(1, 1, 1))",
    Attractor = "Attractor:Create()",
    Buffer = "Buffer:Create(8, 8, 1, 1)",
    Camera = "Camera:Create()",
    DirectionalLight = "DirectionalLight:Create()",
    Emitter = "Emitter:Create()",
    Event = "Event(1, nil, 2)",
    Font = "Font:Load(\"Fonts/Arial.ttf\", 12)",
    GraphicsDriver = "GraphicsDriver:GetCurrent()",
    -- Between two fresh boxes (%d, %d: their pool indices).
    Joint = "(function() P[%d]:SetMass(1) P[%d]:SetMass(1) return Joint:Ball(0, 0, 0, P[%d], P[%d]) end)()",
    Listener = "Listener:Create()",
    Mat3 = "Mat3()",
    Mat4 = "Mat4()",
    Material = "Material:Create()",
    Model = "Model:Box()",
    NetworkDriver = "NetworkDriver:GetCurrent()",
    OpenALSoundDriver = "SoundDriver:GetCurrent()",
    PhysicsDriver = "PhysicsDriver:GetCurrent()",
    PickInfo = "PickInfo()",
    Pivot = "Pivot:Create()",
    Plane = "Plane(0, 1, 0, 0)",
    PointLight = "PointLight:Create()",
    Prefab = "Prefab:Load(\"fuzz.map\")",
    Quat = "Quat()",
    Shader = "Shader:Load(\"Shaders/solid.shader\")",
    Shape = "Shape:Box()",
    Sound = "Sound:Load(\"fuzz.wav\")",
    SoundDriver = "SoundDriver:GetCurrent()",
    Source = "Source:Create()",
    SpotLight = "SpotLight:Create()",
    Sprite = "Sprite:Create()",
    Stream = "FileSystem:ReadFile(\"Scripts/Error.lua\")",
    Surface = "Surface:Create()",
    Texture = "Texture:Load(\"fuzz.tex\")",
    Vec2 = "Vec2(1, 2)",
    Vec3 = "Vec3(1, 2, 3)",
    Vec4 = "(function() local c = Camera:Create() local v = c:GetClearColor() c:Release() return v end)()",
    World = "World:GetCurrent()",
    dVec3 = "dVec3(1, 2, 3)",
    Window = "Window:Create(\"Quorvane fuzz\", 0, 0, 64, 48, Window.Hidden)",
    -- For a fresh window (%d: its pool index).
    Context = "Context:Create(P[%d])",
    Face = "PickInfo().face",
}

-- Makers that hand out an object the engine keeps (the rest make objects
-- that the input owns, or values the collector owns).
local borrowed = {GraphicsDriver = true, NetworkDriver = true, OpenALSoundDriver = true, PhysicsDriver = true,
                  SoundDriver = true, World = true, Face = true}

-- Member aliases: a variable that hands out a value inside its owner.
local aliasMakers = {
    "(function() local p = Pivot:Create() local a = p.position p:Release() return a end)()",
    "(function() local p = Model:Box() local a = p.mat p:Release() return a end)()",
    "(function() local p = Pivot:Create() local a = p.mat.t p:Release() return a end)()",
    "(function() local b = AABB() local a = b.min b = nil collectgarbage() return a end)()",
    "(function() local p = PickInfo() local a = p.normal p = nil collectgarbage() return a end)()",
    "(function() local p = Camera:Create() local a = p.scale p:Release() collectgarbage() return a end)()",
}

-- Light userdata: the address of a live object (%d: its pool index), and
-- of objects that died.
local lightMakers = {
    "(function() local o = P[%d] o:SetUserData(o) return o:GetUserData() end)()",
    "(function() local o = Pivot:Create() o:SetUserData(o) local u = o:GetUserData() o:Release() return u end)()",
    "(function() local v = Vec3(1) v:SetUserData(v) local u = v:GetUserData() v = nil collectgarbage() return u end)()",
}

-- Hostile constants, as expressions.
local hostileNumbers = {
    "0", "-1", "1", "2^31", "-2^31", "2^31 - 1", "-2^31 - 1", "2^32", "2^53", "-2^53", "1e308", "-1e308", "0/0",
    "1/0", "-1/0", "0.5", "-0.5", "1e-310", "65536", "2^16 - 1", "2^24 + 1",
}
local hostileStrings = {
    '"0"', '"1"', '"-1"', '"0x10"', '" 12 "', '"1e9"', '"inf"', '"-inf"', '"nan"', '"2147483648"', '"1e400"',
    '""', 'string.rep("a", 102400)', 'string.rep("../", 50) .. "x"', '".."', '"../x"', '"a/../../b"', '"/"',
    '"."', '"x/y.txt"', '"x\\\\y"', '"Scripts/Error.lua"', '"Shaders/solid.shader"', '"Materials/none.mat"',
    '"fuzz.wav"', '"fuzz.mdl"', '"fuzz.tex"', '"fuzz.map"', '"Fonts/Arial.ttf"', '"a\\0b"', '"%s%n%d"',
    '"position"', '"x"', '"new"', '"Vec3"', '".c_instance"', '"\\255\\254"', '"FuzzRelease"', '"FuzzError"',
}
local hostileOthers = {
    "nil", "true", "false",
    "{}", "{1, 2, 3}", "{x = 1, y = 2, z = 3}", "setmetatable({}, {__index = function() error(\"index\") end})",
    "function() end", "function(...) return ... end", 'function() error("raised") end',
    "function() collectgarbage() end",
    "coroutine.create(function() end)",
    "(function() local c = coroutine.create(function() end) coroutine.resume(c) return c end)()",
    "newproxy()", "newproxy(true)",
}
local hostileExprs = {}
for _, list in ipairs({hostileNumbers, hostileStrings, hostileOthers}) do
    for _, e in ipairs(list) do hostileExprs[#hostileExprs + 1] = e end
end

local typicalNumbers = {"0", "1", "2", "3", "1", "0.5", "-1", "10", "4", "100", "0", "1", "2", "255", "-0.5", "16"}
-- Global functions that the engine calls by name (world walks, map hooks,
-- entity functions): they release what they are given, collect garbage or
-- raise an error while the engine is in the middle of something.
local callbackDefinitions = {
    'FuzzRelease = function(o) if type(o) == "userdata" then pcall(o.Release, o) end end',
    "FuzzCollect = function() collectgarbage() end",
    'FuzzError = function() error("raised by a callback") end',
    "FuzzNothing = function() end",
}

-- Values the input lets go of and may get back (see dropAndCollect): as a
-- weak key, which stays for a cycle after the value's finalizer ran, or
-- through a finalizer of its own (a proxy's), which keeps the value and may
-- first release another object (the value's owner, say) and use the value,
-- before the value's own finalizer runs. Back puts what came back into the
-- pool from P[first] on, in the order it was let go of. The trace defines
-- the same functions.
local hideSource = [[
local setmetatable, newproxy, getmetatable, pcall, pairs, sort = ...
local weak, kept, count = setmetatable({}, {__mode = "k"}), {}, 0
local function Hide(v)
    count = count + 1
    weak[v] = count
end
local function Keep(v, victim, release)
    count = count + 1
    local n, p = count, newproxy(true)
    getmetatable(p).__gc = function()
        if victim ~= nil then
            pcall(release, victim)
            pcall(function() return v:GetClassName() end)
        end
        kept[#kept + 1] = {n, v}
    end
end
local function Back(P, first)
    local list = {}
    for v, n in pairs(weak) do
        list[#list + 1] = {n, v}
        weak[v] = nil
    end
    for i = 1, #kept do
        list[#list + 1] = kept[i]
        kept[i] = nil
    end
    sort(list, function(a, b) return a[1] < b[1] end)
    for i = 1, #list do P[first + i - 1] = list[i][2] end
    return #list
end
return Hide, Keep, Back
]]
local Hide, Keep, Back = loadstring(hideSource)(setmetatable, newproxy, getmetatable, pcall, pairs, sort)

local typicalStrings = {'"FuzzRelease"', '"FuzzCollect"', '"FuzzError"', '"FuzzNothing"', '"a"',
                        '"Shaders/solid.shader"', '"Scripts/Error.lua"', '"fuzz.wav"', '"fuzz.mdl"',
                        '"fuzz.tex"', '"fuzz.map"', '"x.txt"', '"name"', '"position"', '"Fonts/Arial.ttf"', '""',
                        '"Materials/none.mat"', '"1"', '"dir"', '"x"'}

-- Input bytes -----------------------------------------------------------------

local position = 0
local length = #input
local exhausted = false

local function byte()
    position = position + 1
    if position > length then
        exhausted = true
        return 0
    end
    return strbyte(input, position)
end

-- 1 .. n.
local function choose(n)
    if n <= 1 then return 1 end
    if n <= 256 then return byte() % n + 1 end
    return (byte() * 256 + byte()) % n + 1
end

-- The pool ------------------------------------------------------------------

-- Every value an input uses lives in P, in the order made; the trace names
-- it P[i].
local P = {}
local poolSize = 0
local info = {} -- per index: {t = type name, alias, dead, cinstance, forged}
local byType = {}
local results = {}
local constantIndex = {}
local made = {} -- maker expression -> index

local function addValue(v, flags)
    poolSize = poolSize + 1
    P[poolSize] = v
    local t = typeOf(v)
    flags = flags or {}
    flags.t = t
    info[poolSize] = flags
    local list = byType[baseName(t)]
    if not list then
        list = {}
        byType[baseName(t)] = list
    end
    list[#list + 1] = poolSize
    return poolSize
end

-- Evaluates an expression into the pool (traced as P[i] = expr). nil when it
-- fails; constants and makers are evaluated once per input.
local function evaluate(expr, flags, cache)
    if cache and cache[expr] ~= nil then return cache[expr] or nil end
    local chunk = loadstring("local P, REG = ... return " .. expr)
    local index = false
    if chunk then
        trace(format("V(%d, function() return %s end)", poolSize + 1, expr))
        local ok, v = pcall(chunk, P, REG)
        if ok then index = addValue(v, flags) end
    end
    if cache then cache[expr] = index end
    return index or nil
end

local function constant(expr) return evaluate(expr, nil, constantIndex) end

-- References the input holds to the engine objects it made (through the
-- functions that make them, which hand out a reference of their own); what
-- the calls did not release is released at the end, as a script that does
-- not mean to leak them would. An object that died meanwhile has a cleared
-- value, whose release is refused.
local creators = {}
for _, key in ipairs({"Create", "Load", "Box", "Cylinder", "Cone", "Sphere", "Ball", "Hinge", "Slider", "Fixed",
                      "ConvexHull", "ConvexDecomposition", "PolyMesh", "ReadFile", "WriteFile", "OpenFile", "Copy",
                      "Instance"}) do
    creators[key] = true
end
local owned = {}
local ownedOrder = {}

-- Values whose objects nobody owns ("new" results, values given up with
-- tolua.releaseownership): the collector takes them over at the end, as a
-- script that does not mean to leak them would have it.
local unowned = {}
local pinned = {}
local givenUp = {}

local function giveUp(index)
    unowned[#unowned + 1] = index
    pinned[index] = true
    if P[index] ~= nil then givenUp[P[index]] = true end
end

-- The objects that owned values reached through a table standing for them
-- (".c_instance"), by pool index: the table's index stays in the pool.
local ownedVia = {}

local function own(index, change)
    local v = P[index]
    if type(v) == "table" then
        local inner = rawget(v, ".c_instance")
        if type(inner) ~= "userdata" then return end
        if owned[inner] == nil and change < 0 then return end
        ownedVia[index], pinned[index], v = inner, true, inner
    end
    if type(v) ~= "userdata" then return end
    if owned[v] == nil then
        if change < 0 then return end
        owned[v] = 0
        ownedOrder[#ownedOrder + 1] = index
    end
    owned[v] = owned[v] + change
end

local madeContext = nil

-- On a display each window brings an OpenGL context, which takes Mesa a
-- good part of a second to make and to compile its first draws for: an
-- input makes a few (makers and calls together), and further calls that
-- would make one are left out.
local windowsLeft = 3
local makesWindow = {["Window.Create"] = true, ["Context.Create"] = true}

local function takeWindow()
    if not options.display then return true end
    if windowsLeft <= 0 then return false end
    windowsLeft = windowsLeft - 1
    return true
end

local function specimen(class, variant)
    local candidates = subtypes(class)
    local start = choose(#candidates)
    for k = 0, #candidates - 1 do
        local t = candidates[(start + k - 1) % #candidates + 1]
        local expr = makers[t]
        if expr and t == "Context" then
            -- A context needs a window of its own (none without a display);
            -- the first one made is used again, as other makers' are.
            if variant == nil and madeContext then return madeContext end
            local window = specimen("Window", "fresh")
            expr = window and P[window] ~= nil and format(expr, window)
        end
        if expr then
            if variant == "dead" and not valueClasses[t] then
                if t == "Window" and not takeWindow() then return nil end
                return evaluate(format("(function() local v = %s v:Release() return v end)()", expr), {dead = true})
            end
            local cache = variant ~= "fresh" and made or nil
            if t == "Joint" then
                local a, b = specimen("Model", "fresh"), specimen("Model", "fresh")
                if not (a and b) then return nil end
                expr = format(expr, a, b, a, b)
                cache = nil
            end
            local known = cache and cache[expr] ~= nil
            if t == "Window" and not known and not takeWindow() then return nil end
            local index = evaluate(expr, nil, cache)
            if t == "Context" and variant == nil then madeContext = index end
            if index and not known and not borrowed[t] and not valueClasses[t] then own(index, 1) end
            return index
        end
    end
    return nil
end

local function classTable(name) return constant(typeExpr(name)) end

local function light(which)
    local expr = lightMakers[which]
    if which == 1 then
        local o = specimen("Pivot", "fresh")
        if not o then return nil end
        expr = format(expr, o)
    end
    return evaluate(expr, {light = true})
end

local function anyTypeName()
    return typeNames[choose(#typeNames)]
end

-- A value of a registered class that is forged: a plain userdata given the
-- class's metatable.
local function forged()
    local name = anyTypeName()
    return evaluate(format("debug.setmetatable(newproxy(), REG[%q])", name), {forged = true})
end

local function cinstance()
    local which = choose(4)
    local inner
    if which == 1 then
        inner = specimen(typeNames[choose(#typeNames)])
    elseif which == 2 then
        inner = specimen("Entity", "dead")
    elseif which == 3 then
        inner = evaluate(aliasMakers[choose(#aliasMakers)], {alias = true, dead = true})
    else
        inner = constant(hostileExprs[choose(#hostileExprs)])
    end
    if not inner then return nil end
    return evaluate(format('{[".c_instance"] = P[%d]}', inner), {cinstance = true})
end

local function earlierResult()
    if #results == 0 then return nil end
    return results[#results - choose(#results < 32 and #results or 32) + 1]
end

local function hostile()
    local kind = choose(10)
    if kind <= 3 then
        return constant(hostileExprs[choose(#hostileExprs)])
    elseif kind == 4 then
        return classTable(typeNames[choose(#typeNames)])
    elseif kind == 5 then
        return specimen(typeNames[choose(#typeNames)], choose(3) == 1 and "dead" or nil)
    elseif kind == 6 then
        local r = earlierResult()
        if r then return r end
        return specimen(typeNames[choose(#typeNames)])
    elseif kind == 7 then
        return evaluate(aliasMakers[choose(#aliasMakers)], {alias = true, dead = true})
    elseif kind == 8 then
        return light(choose(#lightMakers))
    elseif kind == 9 then
        return cinstance()
    else
        return forged()
    end
end

-- A value of the expected type (as the error texts name it).
local function typed(t)
    if t == "number" then
        if byte() < 200 then return constant(typicalNumbers[choose(#typicalNumbers)]) end
        return constant(hostileNumbers[choose(#hostileNumbers)])
    elseif t == "string" then
        if byte() < 200 then return constant(typicalStrings[choose(#typicalStrings)]) end
        return constant(hostileStrings[choose(#hostileStrings)])
    elseif t == "boolean" then
        return constant(({"true", "false", "nil"})[choose(3)])
    elseif t == "table" then
        return constant(({"{}", "{1, 2, 3}", "{x = 1}"})[choose(3)])
    elseif t == "function" then
        return constant(({"function() end", "function(...) return ... end"})[choose(2)])
    elseif t == "typename" then
        return constant(format("%q", anyTypeName()))
    elseif t == "any" or t == "value" or t == "[no object]" then
        return hostile()
    elseif sub(t, 1, 1) == "@" then
        return classTable(sub(t, 2))
    elseif t == "userdata" or t == "*ud" then
        local r = earlierResult()
        if r and type(P[r]) == "userdata" then return r end
        if t == "userdata" and choose(4) == 1 then return light(choose(2)) end
        return specimen("Pivot")
    end
    -- A class: a value already made (of the class or one derived from it),
    -- sometimes a fresh one, a dead one or nil.
    local pick = choose(16)
    if pick == 1 then return constant("nil") end
    if pick == 2 then return specimen(t, "dead") end
    if pick == 3 then return specimen(t, "fresh") end
    if pick <= 12 then
        local total = 0
        local lists = {}
        for _, s in ipairs(subtypes(t)) do
            local list = byType[s]
            if list and #list > 0 then
                lists[#lists + 1] = list
                total = total + #list
            end
        end
        if total > 0 then
            local k = choose(total)
            for _, list in ipairs(lists) do
                if k <= #list then return list[k] end
                k = k - #list
            end
        end
    end
    return specimen(t)
end

-- Signatures ------------------------------------------------------------------

-- Natural argument lists of what the wrappers do not test.
local eventSignatures = {
    __index = {"self", "key"}, __newindex = {"self", "key", "any"}, __call = {"class"}, __gc = {"self"},
    __tostring = {"self"}, __len = {"self"}, __unm = {"self", "self"}, __add = {"self", "self"},
    __sub = {"self", "self"}, __mul = {"self", "self"}, __div = {"self", "self"}, __mod = {"self", "self"},
    __pow = {"self", "self"}, __concat = {"self", "self"}, __eq = {"self", "self"}, __lt = {"self", "self"},
    __le = {"self", "self"},
}
local runtimeSignatures = {
    type = {"any"}, takeownership = {"*ud"}, releaseownership = {"*ud"}, cast = {"*ud", "typename"},
    inherit = {"table", "*ud"}, setpeer = {"*ud", "table"}, getpeer = {"*ud"},
}

local function naturalSignature(c)
    if c.kind == "getter" or c.kind == "collector" then return {c.class} end
    if c.kind == "event" then
        local sig = {}
        for i, t in ipairs(eventSignatures[c.key] or {"self", "any"}) do
            sig[i] = t == "self" and c.class or t == "class" and "@" .. c.class or t == "key" and "key" or t
        end
        return sig
    end
    if c.kind == "runtime" then return runtimeSignatures[c.key] end
    return nil
end

-- A callable from its line of the probe's list: kind, type, accessor table,
-- key and the argument types (comma-separated), tab-separated.
local function fromLine(line)
    local fields = {}
    for f in (line .. "\t"):gmatch("(.-)\t") do fields[#fields + 1] = f end
    local c = callable(fields[1], fields[2] or "", fields[3] or "", fields[4] or "")
    if not c then return nil end
    local sig = {}
    for t in (fields[5] or ""):gmatch("[^,]+") do sig[#sig + 1] = t end
    if #sig == 0 then sig = naturalSignature(c) end
    if sig then c.sigs = {sig} end
    return c
end

local function toLine(c, sig)
    return concat({c.kind, c.typeName, c.tableKey, c.key, sig and concat(sig, ",") or ""}, "\t")
end

-- Learns an argument list that passed every test.
local function learn(c, args, n)
    local sigs = c.sigs
    if not sigs then
        sigs = {}
        c.sigs = sigs
    end
    if #sigs >= 8 then return end
    local sig = {}
    for i = 1, n do
        local v = P[args[i]]
        local t = typeOf(v)
        if t == "table" and rawget(REG, v) then t = "@" .. rawget(REG, v) end
        if t == "nil" or t == "thread" or t == "userdata" then t = "any" end
        sig[i] = t
    end
    local key = concat(sig, "\t")
    for _, s in ipairs(sigs) do
        if concat(s, "\t") == key then return end
    end
    sigs[#sigs + 1] = sig
end

-- Sandbox ---------------------------------------------------------------------

-- File-system functions that change files or the working folder: their
-- paths stay inside the scratch folder the host runs in.
local writers = {}
for _, name in ipairs({"CopyDir", "CopyFile", "CreateDir", "CreateFile", "DeleteDir", "DeleteFile", "RenameDir",
                       "RenameFile", "WriteFile", "OpenFile", "SetDir"}) do
    writers["FileSystem." .. name] = true
end

local rewritten = 0

-- A path that a writer may use: relative, without "..".
local function inside(s)
    local r = gsub(s, "%.%.", "__")
    r = gsub(r, "^[/\\]+", "")
    r = gsub(r, "[\\:~]", "_")
    if #r > 200 then r = sub(r, 1, 200) end
    return r
end

-- Device and process files are never opened.
local function special(s)
    return find(s, "^/dev") or find(s, "^/proc") or find(s, "^/sys")
end

-- The fuzzer's own bound on primitive counts, and the engine's cap.
local primitiveLimits = {["Model.Sphere"] = {64, 362}, ["Model.Cylinder"] = {1024, 262144},
                         ["Model.Cone"] = {1024, 349524}}

-- The width and height arguments of what makes a window, buffer or texture.
local sizeArguments = {["Window.Create"] = {5, 6}, ["Window.SetLayout"] = {4, 5}, ["Buffer.Create"] = {2, 3},
                       ["Texture.Create"] = {2, 3}}

-- Rewrites what would leave the sandbox or wait long; answers the new
-- argument count.
local function sandbox(c, args, n)
    local write = writers[c.name]
    for i = 1, n do
        local v = P[args[i]]
        if type(v) == "string" then
            local r = v
            if write then r = inside(v) elseif special(v) then r = "missing" end
            if r ~= v then
                args[i] = constant(format("%q", r))
                rewritten = rewritten + 1
            end
        end
    end
    if write then host.dirty() end
    if c.name == "Time.Delay" then
        -- A script may wait as long as it likes; the fuzzer does not.
        local ms = tonumber(P[args[2]])
        if not ms or ms ~= ms or ms > 5 then args[2] = constant("1") end
        n = 2
    elseif primitiveLimits[c.name] and n >= 2 then
        -- Meshes up to the engine's cap take seconds to make and pick under
        -- the sanitizers; counts beyond the cap (refused at once) stay.
        local count = tonumber(P[args[2]])
        local limit = primitiveLimits[c.name]
        if count and count > limit[1] and count <= limit[2] then args[2] = constant(tostring(limit[1])) end
    elseif options.display and sizeArguments[c.name] then
        -- On a display windows, buffers and textures are made for real; at
        -- the largest sizes the engine takes Mesa would want gigabytes.
        for _, k in ipairs(sizeArguments[c.name]) do
            local size = k <= n and tonumber(P[args[k]])
            if size and size > 256 then args[k] = constant("256") end
        end
    elseif c.name == "Interpreter.Connect" then
        -- Only this machine, and only briefly (the default waits 5 s, 0 for
        -- ever).
        args[2], args[4] = constant('"127.0.0.1"'), constant("20")
        if n < 3 then args[3] = constant("7777") end
        n = 4
    elseif c.name == "Interpreter.Disconnect" then
        args[2] = constant("20")
        n = 2
    end
    for i = 1, n do args[i] = args[i] or constant("nil") end
    return n
end

-- Calls -------------------------------------------------------------------------

local counts = {calls = 0, success = 0, argument = 0, self = 0, assignment = 0, other = 0, ended = 0}
local stopped = false

local function classify(ok, message)
    if ok then return "success" end
    message = type(message) == "string" and message or ""
    if find(message, "argument #%d+ is '") or find(message, "Attempt to call a non%-callable object") then
        return "argument"
    end
    if find(message, "invalid 'self'") then return "self" end
    if find(message, "invalid type in variable assignment") then return "assignment" end
    return "other"
end

local function argList(args, n)
    local parts = {}
    for i = 1, n do parts[i] = format("P[%d]", args[i]) end
    return concat(parts, ", ")
end

local chosen = {}

local function chooseCallable()
    local b = byte()
    local kind
    -- Windows, contexts and buffers ("target", where they draw for real)
    -- get a share of their own.
    if b < 48 then kind = "target"
    elseif b < 176 then kind = "function"
    elseif b < 196 then kind = "getter"
    elseif b < 216 then kind = "setter"
    elseif b < 236 then kind = "event"
    elseif b < 242 then kind = "collector"
    elseif b < 250 then kind = "runtime"
    else kind = "global" end
    local n = host.count(kind)
    if n == 0 then
        kind = "function"
        n = host.count(kind)
    end
    local i = choose(n)
    if kind ~= "function" or b % 2 == 1 then
        -- Events, accessors and collectors share their code between classes,
        -- and many functions add little code of their own, so coverage
        -- cannot tell them apart: these choices move with the input's salt,
        -- so that each input (and each mutation of it) takes other ones.
        i = (i - 1 + salt) % n + 1
    end
    local id = kind .. i
    local c = chosen[id]
    if c == nil then
        local line = host.callable(kind, i)
        c = line and fromLine(line) or false
        chosen[id] = c
    end
    return c or nil
end

local function buildArgs(c)
    local args, n = {}, 0
    local m = choose(16)
    local sigs = c.sigs
    if sigs and m <= 12 then
        local sig = sigs[choose(#sigs)]
        n = #sig
        if n > 1 and choose(6) == 1 then n = n - 1 end
        local odd = m >= 10 and choose(n) or 0
        for i = 1, n do
            local t = sig[i]
            if t == "key" then
                local keys = {}
                local mt = rawget(REG, c.class)
                local get = mt and rawget(mt, ".get")
                if type(get) == "table" then keys = sortedKeys(get) end
                t = #keys > 0 and choose(2) == 1 and format("%q", keys[choose(#keys)]) or nil
                args[i] = t and constant(t) or typed("string")
            elseif i == odd then
                args[i] = hostile()
            else
                args[i] = typed(t)
            end
            if not args[i] then args[i] = constant("nil") end
        end
    else
        n = choose(7) - 1
        for i = 1, n do
            if i == 1 and c.class and choose(2) == 1 then
                args[i] = typed(c.kind == "function" and choose(2) == 1 and "@" .. c.class or c.class)
            else
                args[i] = hostile()
            end
            if not args[i] then args[i] = constant("nil") end
        end
    end
    return args, n
end

-- Set while a callback of a frame makes calls (see frame).
local insideRunning = false

local function step()
    local c = chooseCallable()
    if not c then return end
    local args, n = buildArgs(c)
    local inCoroutine = choose(32) == 1
    if exhausted then return end
    if makesWindow[c.name] and not takeWindow() then return end
    n = sandbox(c, args, n)
    counts.calls = counts.calls + 1
    local list = argList(args, n)
    local r
    if inCoroutine then
        trace(format("R = pack(coroutine.resume(coroutine.create(function() return %s(%s) end)))", c.expr, list))
        local vals = {}
        for i = 1, n do vals[i] = P[args[i]] end
        local f = c.fn
        r = pack(coresume(cocreate(function() return f(unpack(vals, 1, n)) end)))
    else
        trace(format("R = pack(pcall(%s%s%s))", c.expr, n > 0 and ", " or "", list))
        local vals = {}
        for i = 1, n do vals[i] = P[args[i]] end
        r = pack(pcall(c.fn, unpack(vals, 1, n)))
    end
    local kind = classify(r[1], r[2])
    if host.ended() then
        -- The engine's own runtime error, which would have ended the
        -- process: the input ends here.
        kind = "ended"
        stopped = true
        trace("-- ended on purpose: " .. gsub(tostring(r[2]), "\n", " "))
    end
    counts[kind] = counts[kind] + 1
    host.note(kind, c.name)
    if insideRunning then host.note("inside", c.name) end
    if r[1] then
        learn(c, args, n)
        if c.name == "Object.Release" and n >= 1 then own(args[1], -1) end
        if c.name == "Object.AddRef" and n >= 1 then own(args[1], 1) end
        if c.name == "tolua.releaseownership" and n >= 1 then giveUp(args[1]) end
        -- The collector owns it now: it may be let go of (see dropAndCollect).
        if c.name == "tolua.takeownership" and n >= 1 and r[2] == true then pinned[args[1]] = nil end
        for i = 2, r.n do
            if r[i] ~= nil then
                local flags = nil
                if (c.kind == "getter" or c.key == "__index" or c.key == ".geti") and type(r[i]) == "userdata" then
                    flags = {alias = true, owner = n >= 1 and args[1] or nil}
                end
                local index = addValue(r[i], flags)
                results[#results + 1] = index
                trace(format("P[%d] = R[%d]", index, i))
                if i == 2 and creators[c.key] and c.kind == "function" then own(index, 1) end
                if i == 2 and c.key == "new" then giveUp(index) end
            end
        end
        if #results > 256 then
            local keep = {}
            for i = #results - 63, #results do keep[#keep + 1] = results[i] end
            results = keep
        end
    elseif tracing then
        trace("-- " .. kind .. ": " .. gsub(sub(tostring(r[2]), 1, 120), "\n", " "))
    end
end

-- What came back since (see Hide and Keep) joins the pool.
local function bringBack()
    local first = poolSize + 1
    trace(format("Back(P, %d)", first))
    for k = 1, Back(P, first) do addValue(P[first + k - 1], {back = true}) end
end

-- Pool operations between calls: drop values (or let go of them as weak keys
-- or to a finalizer, which may release their owner) and collect, so that
-- collectors run while aliases and other references to the same objects
-- live on; then, now and then, what came back joins the pool.
local function dropAndCollect()
    local count = choose(4)
    for _ = 1, count do
        if poolSize > 0 then
            local i = choose(poolSize)
            local v = P[i]
            if v ~= nil and owned[v] == nil and not pinned[i] then
                local how = type(v) == "userdata" and choose(4) or 1
                if how == 3 then
                    Hide(v)
                    trace(format("Hide(P[%d])", i))
                elseif how == 4 then
                    local victim = info[i].owner
                    if not victim or choose(4) == 1 then victim = choose(3) > 1 and choose(poolSize) or nil end
                    Keep(v, victim and P[victim], Release)
                    trace(format("Keep(P[%d], %s, Object.Release)", i, victim and format("P[%d]", victim) or "nil"))
                end
                P[i] = nil
                trace(format("P[%d] = nil", i))
            end
        end
    end
    trace("collectgarbage()")
    collectgarbage()
    if choose(2) == 1 then bringBack() end
end

-- Frames --------------------------------------------------------------------------

-- A frame of the current world of 16, 33, 50 or 100 ms (the host's clock is
-- a counter that sleeping advances: Time:Step is exact and does not wait),
-- with the entities of fuzz.map in it, loaded at the input's first frame,
-- after a frame in which none of them ran, and now and then again. Their scripts call FuzzInside from
-- "UpdateWorld", "UpdatePhysics", "Collision", "Draw", "DrawEach", "PostRender", "Delete", "Cleanup" and the
-- camera's "Render", which makes the next
-- few calls there, while the engine is in the middle of its walks and lists. The trace keeps what
-- each of those callbacks called as a function of its own, called in the
-- same order when the trace is replayed.
local MapClass = rawget(REG, "Map")
local ContextClass = rawget(REG, "Context")
local TimeClass = rawget(REG, "Time")
local frameRates = {60, 30, 20, 10}
local inFrame = false
local insideCalls = {}
local mapLoaded = false
local lastCallbacks = 0

G.FuzzInside = function()
    if not inFrame then return end
    local lines = {}
    insideCalls[#insideCalls + 1] = lines
    if tracing then host.trace(format("--| -- callback %d", #insideCalls)) end
    -- A callback of a call made inside a callback calls nothing more.
    if insideRunning or exhausted or stopped or host.ended() then return end
    insideRunning = true
    traceInto = lines
    for _ = 1, choose(4) do
        local op = byte()
        if exhausted or stopped or host.ended() then break end
        if op < 244 then
            step()
        else
            dropAndCollect()
        end
    end
    traceInto = nil
    insideRunning = false
end

local function frame()
    local rate = frameRates[choose(4)]
    local reload = not mapLoaded or lastCallbacks == 0 or choose(8) == 1
    if exhausted then return end
    mapLoaded = mapLoaded or reload
    insideCalls = {}
    inFrame = true
    pcall(function()
        -- The map's "Start" functions make calls too.
        if reload then MapClass.Load(MapClass, "fuzz.map", "") end
        TimeClass.Step(TimeClass, rate)
        local current = World.GetCurrent(World)
        if current then current:Update() end
        current = World.GetCurrent(World)
        if current then current:Render() end
        -- 2D drawing over the frame, which is then shown.
        local context = ContextClass and ContextClass.GetCurrent(ContextClass)
        if context then
            context:DrawRect(2, 2, 8, 8)
            context:DrawText("Q", 2, 12)
            context:Sync(false)
        end
    end)
    -- A budget used up inside a callback leaves by an error.
    inFrame, insideRunning, traceInto = false, false, nil
    trace("do")
    trace("local calls, n = {}, 0")
    for i, lines in ipairs(insideCalls) do
        trace(format("calls[%d] = function()", i))
        for _, line in ipairs(lines) do trace(line) end
        trace("end")
    end
    trace("FuzzInside = function() n = n + 1 if calls[n] then calls[n]() end end")
    trace(format("pcall(function() %sTime:Step(%d) local w = World:GetCurrent() if w then w:Update() end "
                     .. "w = World:GetCurrent() if w then w:Render() end local c = Context:GetCurrent() "
                     .. "if c then c:DrawRect(2, 2, 8, 8) c:DrawText(\"Q\", 2, 12) c:Sync(false) end end)",
                 reload and 'Map:Load("fuzz.map", "") ' or "", rate))
    trace("FuzzInside = nil")
    trace("end")
    lastCallbacks = #insideCalls
    insideCalls = {}
end

-- Probe -------------------------------------------------------------------------

local function probe()
    local surplus = setmetatable({}, {})
    local lines = {}
    for _, c in ipairs(walk()) do
        local learned = nil
        if c.kind == "function" or c.kind == "setter" or c.kind == "global" then
            local args, types = {}, {}
            local n = 0
            local attempts = {}
            local done = false
            if c.kind == "setter" then
                local self = specimen(c.class)
                if self then
                    n = 1
                    args[1] = P[self]
                    types[1] = c.class
                end
            end
            for _ = 1, 40 do
                local a = {}
                for i = 1, n do a[i] = args[i] end
                a[n + 1] = surplus
                local ok, message = pcall(c.fn, unpack(a, 1, n + 1))
                if ok or type(message) ~= "string" then break end
                local index, expected = match(message, "argument #(%d+) is '.-'; '(.-)' expected")
                if not index then
                    expected = match(message, "value is '.-'; '(.-)' expected")
                    if expected and c.kind == "setter" then
                        types[2] = expected
                        n = 2
                        done = true
                    end
                    break
                end
                index = tonumber(index)
                if expected == "[no object]" and index == n + 1 then
                    done = true
                    break
                end
                if index > n + 1 then break end
                attempts[index] = (attempts[index] or 0) + 1
                local attempt = attempts[index]
                if attempt > 3 then break end
                n = index
                local value, t
                if expected == "number" then value, t = 1, "number"
                elseif expected == "string" then value, t = "a", "string"
                elseif expected == "boolean" then value, t = true, "boolean"
                elseif expected == "table" then value, t = {}, "table"
                elseif expected == "function" then value, t = function() end, "function"
                elseif expected == "userdata" then value, t = newproxy(), "userdata"
                elseif expected == "value" then value, t = {}, "value"
                else
                    local class = baseName(expected)
                    local mt = rawget(REG, class)
                    if not mt then break end
                    local wantTable = index == 1 and c.class == class
                    if attempt > 1 then wantTable = not wantTable end
                    if wantTable then
                        value, t = mt, "@" .. class
                    else
                        local s = specimen(class)
                        if not s then
                            -- No value of the class can be made here; the
                            -- list ends with the type expected.
                            types[index] = expected
                            break
                        end
                        value, t = P[s], expected
                    end
                end
                args[index] = value
                types[index] = t
            end
            if done or n > 0 then
                learned = {}
                for i = 1, n do learned[i] = types[i] or "any" end
            end
        end
        lines[#lines + 1] = toLine(c, learned)
    end
    return concat(lines, "\n") .. "\n"
end

-- Main ----------------------------------------------------------------------------

trace(format("local Hide, Keep, Back = loadstring(%q)(setmetatable, newproxy, getmetatable, pcall, pairs, "
                 .. "table.sort)", hideSource))
-- The host's world is current when an input starts.
for _, definition in ipairs(callbackDefinitions) do
    trace(definition)
    loadstring(definition)()
end
trace("P[1] = World:GetCurrent()")
addValue(World.GetCurrent(World))

local answer
if mode == "probe" then
    answer = probe()
else
    while not exhausted and not stopped and not host.ended() and counts.calls < maxCalls do
        local op = byte()
        if exhausted then break end
        if op < 236 then
            step()
        elseif op < 244 then
            frame()
        else
            dropAndCollect()
        end
    end
end

-- A frame of the current world, as a game would run next: what the calls
-- left behind is used once more.
if mode ~= "probe" and not host.ended() then
    trace("pcall(function() World:GetCurrent():Update() World:GetCurrent():Render() end)")
    pcall(function()
        local current = World.GetCurrent(World)
        current:Update()
        current:Render()
    end)
end
trace("-- end of input: what the calls did not release")
for _, index in ipairs(ownedOrder) do
    local v = ownedVia[index] or P[index]
    for _ = 1, v ~= nil and owned[v] or 0 do
        trace(format("pcall(Object.Release, P[%d])", index))
        pcall(Release, v)
    end
end
local takeOwnership = rawget(tolua or {}, "takeownership")
for _, index in ipairs(unowned) do
    if P[index] ~= nil and takeOwnership then
        trace(format("tolua.takeownership(P[%d])", index))
        pcall(takeOwnership, P[index])
    end
end
if mode == "probe" then return answer end
return counts.calls, rewritten
