-- A beacon that keeps time; the map wires its "Pulse" output to a lamp's
-- "Flash" input. It shows its label as the entity's "label" key, and at every
-- pulse it turns a quarter about its vertical axis and sends the pulse.
Script.period = 1000 -- int Period (ms)
Script.label = "beacon" -- string Label
Script.elapsed = 0

function Script:Start()
    self.elapsed = 0
    self.entity:SetKeyValue("label", self.label)
end

function Script:UpdateWorld()
    self.elapsed = self.elapsed + 16
    if self.elapsed >= self.period then
        self.elapsed = 0
        self.entity:Turn(0, 90, 0)
        self.component:CallOutputs("Pulse")
    end
end
