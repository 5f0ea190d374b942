-- The example game's script. It reaches the game services through the "quillmere" module:
-- SUtil formats numbers and gives the time, the SoundManager plays a clip by name.
local q = require("quillmere")
local SUtil, SoundManager = q.SUtil, q.SoundManager

print("hello from " .. _VERSION)
print("score " .. SUtil.ToThousandsTagString(1234567) .. ", coins " .. SUtil.ToKMBTUnitString(98765)
  .. ", share " .. SUtil.NumberToString(2 / 3, 2, true))
local now = SUtil.localTimeStamp
print("time " .. SUtil.ToThousandsTagStringL(now) .. " s since 1970 (" .. SUtil.ToKMBTUnitStringL(now) .. ")")

local manager = SoundManager.Instance
manager:PlaySound("Chime", "Sounds")
print("played Sounds/Chime as a one-shot; music volume " .. manager:GetBGMValue()
  .. ", music " .. (manager.isAllBGMPlay and "on" or "off"))
