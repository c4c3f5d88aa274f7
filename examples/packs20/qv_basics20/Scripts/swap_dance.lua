-- Swap Dance: each ring leaves its gap on the far side of the player, so the way through is
-- a swap (half a turn at once). Wall colours follow their speed.
u_execScript("common.lua")

function onInit()
	l_setSpeedMult(1.5)
	l_setSpeedInc(0.08)
	l_setRotationSpeed(0.07)
	l_setRotationSpeedMax(0.3)
	l_setRotationSpeedInc(0.02)
	l_setDelayMult(1.3)
	l_setSides(6)
	l_setSidesMin(6)
	l_setSidesMax(6)
	l_setIncTime(20)
	l_setPulseMin(75)
	l_setPulseMax(80)
	l_setPulseSpeed(1)
	l_setPulseSpeedR(1)
	l_setBeatPulseMax(12)
	l_setBeatPulseDelayMax(36)
	l_setSwapEnabled(true)
end

function onLoad()
	m_messageAddImportant("swap to reach the gap", 150)
	m_messageAdd("walls change colour with their speed", 150)
end

-- A ring whose walls speed up and slow down again (ping-pong); hmod shifts their hue.
local function ping_pong_ring(gap, hue)
	local sides = l_getSides()
	for side = 0, sides - 1 do
		if side ~= gap % sides then
			w_wallHModSpeedData(hue, side, THICKNESS, 1.0, 0.03, 1.0, 2.6, true)
		end
	end
end

function onStep()
	local sides = l_getSides()
	local gap = math.random(0, sides - 1)
	ping_pong_ring(gap, 0)
	t_wait(delay(55))
	ping_pong_ring(gap + sides / 2, 40)
	t_wait(delay(70))
end
