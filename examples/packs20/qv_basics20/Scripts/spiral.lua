-- Spiral: spirals and barrages; counts the increments of the run and keeps the best count
-- in the pack's record file, which outlives the attempt.
u_execScript("common.lua")

local increments = 0
local best = 0

function onInit()
	l_setSpeedMult(1.7)
	l_setSpeedInc(0.1)
	l_setRotationSpeed(0.1)
	l_setRotationSpeedMax(0.4)
	l_setRotationSpeedInc(0.03)
	l_setDelayMult(1.0)
	l_setDelayInc(-0.01)
	l_setFastSpin(50)
	l_setSides(6)
	l_setSidesMin(5)
	l_setSidesMax(7)
	l_setIncTime(15)
	l_setPulseMin(75)
	l_setPulseMax(90)
	l_setPulseSpeed(2)
	l_setPulseSpeedR(1)
	l_setPulseDelayMax(10)
	l_setBeatPulseMax(17)
	l_setBeatPulseDelayMax(36)
	l_setRadiusMin(70)
	l_enableRndSideChanges(true)
end

function onLoad()
	best = read_record()
	m_messageAdd("spiral", 120)
	if best > 0 then
		m_messageAdd("your best: " .. best .. " increments", 150)
	end
	e_eventWaitS(20)
	m_messageAddImportant("time stands still", 90)
	e_eventStopTime(90)
end

function onStep()
	local sides = l_getSides()
	if math.random(0, 1) == 0 then
		local direction = 1
		if math.random(0, 1) == 0 then direction = -1 end
		spiral(math.random(0, sides - 1), sides * 2, direction, delay(7))
		t_wait(delay(35))
	else
		barrage(math.random(0, sides - 1))
		t_wait(delay(40))
		barrage(math.random(0, sides - 1))
		t_wait(delay(50))
	end
end

function onIncrement()
	increments = increments + 1
	u_playSound("qv_basics20_tick.ogg")
	if increments > best then
		best = increments
		write_record(best)
		m_messageAddImportant("new best: " .. best, 90)
	end
end
