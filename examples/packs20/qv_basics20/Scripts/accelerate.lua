-- Accelerate: accelerating and curving walls; an event after two minutes ends the run.
u_execScript("common.lua")

function onInit()
	l_setSpeedMult(1.4)
	l_setSpeedInc(0.05)
	l_setRotationSpeed(0.12)
	l_setRotationSpeedMax(0.45)
	l_setRotationSpeedInc(0.04)
	l_setDelayMult(1.1)
	l_setFastSpin(40)
	l_setSides(5)
	l_setSidesMin(4)
	l_setSidesMax(6)
	l_setIncTime(12)
	l_setPulseMin(72)
	l_setPulseMax(84)
	l_setPulseSpeed(1.5)
	l_setPulseSpeedR(1)
	l_setPulseDelayMax(12)
	l_setBeatPulseMax(14)
	l_setBeatPulseDelayMax(18)
	l_setWallSkewLeft(10)
	l_setWallAngleRight(-4)
end

function onLoad()
	m_messageAdd("accelerate", 120)
	m_messageAddImportant("the run ends after two minutes", 150)
	e_eventWaitUntilS(120)
	u_eventKill()
end

function onStep()
	local sides = l_getSides()
	local gap = math.random(0, sides - 1)
	if math.random(0, 1) == 0 then
		for side = 0, sides - 1 do
			if side ~= gap then
				-- from 0.4 up to 1.8 times the level speed
				w_wallAcc(side, THICKNESS, 0.4, 0.025, 0.4, 1.8)
			end
		end
		t_wait(delay(60))
	else
		for side = 0, sides - 1 do
			if side ~= gap then
				-- curving walls: they turn around the centre on their way in
				w_wallHModCurveData(20, side, THICKNESS, 0.6, 0, -1, 1, false)
			end
		end
		t_wait(delay(70))
	end
	if u_isFastSpinning() then
		t_wait(10)
	end
end
