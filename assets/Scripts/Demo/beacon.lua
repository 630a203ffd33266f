-- A beacon that keeps time; the map wires its "Pulse" output to a lamp's
-- "Flash" input.
Script.period = 1000 -- int Period (ms)
Script.label = "beacon" -- string Label
Script.elapsed = 0

function Script:Start()
    self.elapsed = 0
end

function Script:UpdateWorld()
    self.elapsed = self.elapsed + 16
    if self.elapsed >= self.period then
        self.elapsed = 0
    end
end
