
*€xBhalf